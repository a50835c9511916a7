// Joining the network and keeping the peer tree: join requests, acceptance,
// redirection, addresses, direct peers, daddies and the reachability probe.
#include <cstdlib>
#include <wx/msgdlg.h>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/heads.h"
#include "net/packet.h"
#include "net/peertree.h"

using namespace parlivox;

namespace {

wxString Num(unsigned long v) { return wxString::Format(wxS("%lu"), v); }

void ShowMessageBox(ParlivoxFrm& frame, const wxString& text) {
  wxMessageDialog box(&frame, text, wxS("Message"), wxOK | wxCENTRE);
  box.ShowModal();
}

void SendHeadOnly(unsigned char head, User& to) {
  Packet packet;
  packet.WriteHead(head);
  packet.Send(to);
}

void SendRecord(unsigned char head, User& record, User& to) {
  Packet packet;
  packet.WriteHead(head);
  packet.Write(record);
  packet.Send(to);
}

void SendAddress(const wxString& dotted, User& to) {
  Packet packet;
  packet.WriteHead(P_YOUR_ADDRESS);
  packet.Write(dotted);
  packet.Send(to);
}

// Full: send the joiner to one of our neighbours, picked at random.
void RedirectJoiner(ParlivoxFrm& f, User& joiner) {
  const UserPtr& me = f.me;
  f.NotifyUser(wxS("Rejected PREQ_JOIN_NETWORK request."));
  if (me->directpeers.empty()) return;
  int k = std::rand() % static_cast<int>(me->directpeers.size());
  auto chosen = me->directpeers.begin();
  std::advance(chosen, k);
  Packet packet;
  packet.WriteHead(P_JOIN_REDIRECT);
  packet.Write16((*chosen)->listeningport);
  packet.Write(DottedIP((*chosen)->addr));
  packet.Send(joiner);
}

// Takes the joiner on as a direct peer over a new link.
void AcceptJoiner(ParlivoxFrm& f, const UserPtr& user, uint32_t theirid, const wxIPV4address& from) {
  const UserPtr& me = f.me;
  Session* s = f.NewSession(user, from);
  if (!s) return;
  // The first neighbour checks that the joiner can be reached from outside. The
  // record still carries the id it was made with: the joiner's is not read yet.
  if (!me->directpeers.empty()) SendRecord(PREQ_PROBE_USER, *user, *me->directpeers.front());
  user->id = theirid;
  f.NotifyUser(wxS("User told me his ID is...") + Num(theirid));

  Packet accepted;
  accepted.WriteHead(P_JOIN_ACCEPTED);
  accepted.Write16(s->number);
  accepted.Send(*user);
  f.NotifyUser(wxS("Accepted PREQ_JOIN_NETWORK request."));
  SendAddress(DottedIP(from), *user);

  user->addr = from;
  user->listeningport = from.Service();
  user->host = DottedIP(from);

  f.NotifyUser(wxS("Who's yo daddy?"));
  if (!me->daddy) {
    f.NotifyUser(wxS("Apparantly this guy..."));
    me->daddy = user;
  }
  f.NotifyUser(wxS("Sending my daddy who is-") + Num(me->daddy->id));
  SendRecord(P_DADDY, *me->daddy, *user);
  AddDirectPeer(*me, user, false);
}

}  // namespace

std::function<void(ParlivoxFrm&, const wxString&)> ParlivoxFrm::ShowMessage = ShowMessageBox;

void ParlivoxFrm::JoinNetwork(const wxIPV4address& address) {
  if (!HasAddress(address)) {
    NotifyUser(wxS("Error: Cannot join the network: the address has no usable host."));
    return;
  }
  auto user = std::make_shared<User>();
  Session* s = NewSession(user, address);
  if (!s) return;
  user->host = DottedIP(address);
  user->listeningport = address.Service();
  pendingjoins.emplace_back(DottedIP(address), address.Service());

  Packet request;
  request.WriteHead(PREQ_JOIN_NETWORK);
  request.Write16(s->number);
  request.Write32(kVersion);
  request.Write32(me->id);
  request.Send(*user);
  NotifyUser(wxS("I told him my ID is ") + Num(me->id));
  SendHeadOnly(P_REACHABLE, *user);
}

UserPtr ParlivoxFrm::GetConfiguredPeer() {
  for (const UserPtr& p : me->directpeers)
    if (!p->noconfig) return p;
  return nullptr;
}

// Only the peer we are joining may tell us we are out of date: anyone else could
// otherwise raise the modal box whenever they liked.
void ParlivoxFrm::OnVersionOutOfDate(Packet&, Session*, const UserPtr&, const wxIPV4address& from) {
  if (!ForgetPendingJoin(pendingjoins, from.IPAddress(), from.Service())) return;
  ShowMessage(*this, wxS("Your version is out of date, please visit ") + wxString::FromUTF8(kUpdateSite) +
                         wxS(" to update."));
}

void ParlivoxFrm::OnReachable(Packet&, Session*, const UserPtr&, const wxIPV4address&) {
  if (!me->noconfig) return;
  NotifyUser(wxS("You are properly configured."));
  me->noconfig = false;
  Packet packet;
  packet.WriteHead(P_CONFIGURED);
  packet.Write(*me);
  for (const UserPtr& p : me->directpeers) packet.Send(*p);
}

void ParlivoxFrm::OnJoinNetworkRequest(Packet& packet, Session*, const UserPtr& user, const wxIPV4address& from) {
  uint16_t theirsession = packet.Read16();
  uint32_t version = packet.Read32();
  uint32_t theirid = packet.Read32();
  if (!packet.Ok()) return;

  if (version != kVersion) {
    user->session = 0;  // the refusal goes to their public entry, not to the link they offered
    SendHeadOnly(P_VERSION_OUT_OF_DATE, *user);
    return;
  }
  user->session = theirsession;
  if (me->directpeersnum >= me->maxdirectpeers) {
    RedirectJoiner(*this, *user);
    return;
  }
  AcceptJoiner(*this, user, theirid, from);
}

void ParlivoxFrm::OnProbeUser(Packet& packet, Session*, const UserPtr&, const wxIPV4address&) {
  User probed;  // session 0: the probe lands on the probed peer's public entry
  packet.Read(probed);
  if (!packet.Ok()) return;
  SendHeadOnly(P_REACHABLE, probed);
}

void ParlivoxFrm::OnJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  uint16_t theirsession = packet.Read16();
  if (!packet.Ok()) return;
  // Only a join of ours that is still open can be accepted, and only once: the
  // link's record is a direct peer from then on.
  if (IsDirectPeer(*me, user.get())) return;
  if (!ForgetPendingJoin(pendingjoins, s->peerip, s->peerport)) return;

  connected = true;
  NotifyUser(wxS("Notification: Direct peer request accepted."));
  user->session = theirsession;
  AddDirectPeer(*me, user, true);
  SendHeadOnly(PREQ_ROOM_LIST, *user);
  SendAddress(DottedIP(user->addr), *user);
}

void ParlivoxFrm::OnJoinRedirect(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  uint16_t port = packet.Read16();
  wxString host = packet.GetString();
  if (!packet.Ok()) return;
  // A neighbour cannot send us away; only the peer we are asking to join can.
  if (IsDirectPeer(*me, user.get())) return;
  if (!ForgetPendingJoin(pendingjoins, s->peerip, s->peerport)) return;

  NotifyUser(wxS("Being redirected to...\n") + host + wxS(":") + Num(port));
  // The refusing peer made no session for us: close ours without a word and let
  // go of its record, so nothing is ever sent to it on this number again.
  s->Retire();
  s->user.reset();
  wxIPV4address next;
  SetAddress(next, host, port);
  JoinNetwork(next);
}

void ParlivoxFrm::OnYourAddress(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wxString address = packet.GetString();
  if (!packet.Ok()) return;
  me->host = address;
  SendRecord(P_USER_INFO, *me, *user);
}

void ParlivoxFrm::OnUserInfo(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  User info;
  packet.Read(info);
  if (!packet.Ok()) return;
  NotifyUser(wxS("Accepting remote user's information."));
  user->id = info.id;
  user->listeningport = info.listeningport;
  user->name = info.name;
  user->host = info.host;
  user->noconfig = info.noconfig;
  // The link keeps sending where the peer's datagrams come from: behind a NAT that
  // maps ports at random, the announced host and port lead nowhere.
  for (const UserPtr& d : me->directpeers) SendRecord(P_DIRECT_PEER, *d, *user);
  user->noconfig = false;
}

void ParlivoxFrm::OnDirectPeer(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  auto peer = std::make_shared<User>();
  packet.Read(*peer);
  if (!packet.Ok()) return;
  user->directpeers.push_back(peer);
  NotifyUser(wxS("Added user at address ") + peer->host);
}

void ParlivoxFrm::OnDaddy(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  // Always a fresh record: the old one may be the local user itself (root pair),
  // which must never be overwritten or let go of through this link.
  auto grandparent = std::make_shared<User>();
  packet.Read(*grandparent);
  if (!packet.Ok()) return;
  // Our parent is a neighbour, or the peer we are joining (its P_DADDY may
  // overtake its acceptance); no other link may re-hang us in the tree.
  if (!IsDirectPeer(*me, user.get()) && !IsPendingJoin(pendingjoins, s->peerip, s->peerport)) return;
  me->daddy = user;
  user->daddy = grandparent;
}

void ParlivoxFrm::OnConfigured(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  User ignored;  // read only to refuse a cut-short message
  packet.Read(ignored);
  if (!packet.Ok()) return;
  user->noconfig = false;
}
