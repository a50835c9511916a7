// Joining the network and keeping the peer tree: join requests, acceptance,
// redirection, addresses, direct peers, daddies and the reachability probe.
#include <cstdlib>
#include <wx/msgdlg.h>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/wire.h"
#include "net/peertree.h"

using namespace parlivox;

namespace {

void ShowMessageBox(ParlivoxFrm& frame, const wxString& text) {
  wxMessageDialog box(&frame, text, wxS("Message"), wxOK | wxCENTRE);
  box.ShowModal();
}

void SendRecord(unsigned char head, const User& record, User& to) {
  wire::Compose(head, wire::Record{record}).Send(to);
}

// Full: send the joiner to one of our neighbours, picked at random.
void RedirectJoiner(ParlivoxFrm& f, User& joiner) {
  const UserPtr& me = f.me;
  f.NotifyUser(wxS("Rejected PREQ_JOIN_NETWORK request."));
  if (me->directpeers.empty()) return;
  int k = std::rand() % static_cast<int>(me->directpeers.size());
  auto chosen = me->directpeers.begin();
  std::advance(chosen, k);
  wire::Compose(P_JOIN_REDIRECT, wire::Redirect{(*chosen)->listeningport, DottedIP((*chosen)->addr)}).Send(joiner);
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

  wire::Compose(P_JOIN_ACCEPTED, wire::SessionNumber{s->number}).Send(*user);
  f.NotifyUser(wxS("Accepted PREQ_JOIN_NETWORK request."));
  wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(from)}).Send(*user);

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

  wire::Compose(PREQ_JOIN_NETWORK, wire::JoinNetwork{s->number, kVersion, me->id}).Send(*user);
  NotifyUser(wxS("I told him my ID is ") + Num(me->id));
  wire::Compose(P_REACHABLE).Send(*user);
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
  wire::Compose(P_CONFIGURED, wire::Record{*me}).SendToAll(me->directpeers);
}

void ParlivoxFrm::OnJoinNetworkRequest(Packet& packet, Session*, const UserPtr& user, const wxIPV4address& from) {
  wire::JoinNetwork request;
  if (!wire::Read(packet, request)) return;

  if (request.version != kVersion) {
    user->session = 0;  // the refusal goes to their public entry, not to the link they offered
    wire::Compose(P_VERSION_OUT_OF_DATE).Send(*user);
    return;
  }
  user->session = request.session;
  if (me->directpeersnum >= me->maxdirectpeers) {
    RedirectJoiner(*this, *user);
    return;
  }
  AcceptJoiner(*this, user, request.id, from);
}

void ParlivoxFrm::OnProbeUser(Packet& packet, Session*, const UserPtr&, const wxIPV4address&) {
  wire::Record probed;  // session 0: the probe lands on the probed peer's public entry
  if (!wire::Read(packet, probed)) return;
  wire::Compose(P_REACHABLE).Send(probed.user);
}

void ParlivoxFrm::OnJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::SessionNumber accepted;
  if (!wire::Read(packet, accepted)) return;
  // Only a join of ours that is still open can be accepted, and only once: the
  // link's record is a direct peer from then on.
  if (IsDirectPeer(*me, user.get())) return;
  if (!ForgetPendingJoin(pendingjoins, s->peerip, s->peerport)) return;

  connected = true;
  NotifyUser(wxS("Notification: Direct peer request accepted."));
  user->session = accepted.session;
  AddDirectPeer(*me, user, true);
  wire::Compose(PREQ_ROOM_LIST).Send(*user);
  wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(user->addr)}).Send(*user);
  ShareRooms(*user);
}

void ParlivoxFrm::OnJoinRedirect(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::Redirect redirect;
  if (!wire::Read(packet, redirect)) return;
  // A neighbour cannot send us away; only the peer we are asking to join can.
  if (IsDirectPeer(*me, user.get())) return;
  if (!ForgetPendingJoin(pendingjoins, s->peerip, s->peerport)) return;

  NotifyUser(wxS("Being redirected to...\n") + redirect.host + wxS(":") + Num(redirect.port));
  // The refusing peer made no session for us: close ours without a word and let
  // go of its record, so nothing is ever sent to it on this number again.
  s->Retire();
  s->user.reset();
  wxIPV4address next;
  SetAddress(next, redirect.host, redirect.port);
  JoinNetwork(next);
}

void ParlivoxFrm::OnYourAddress(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Text address;
  if (!wire::Read(packet, address)) return;
  me->host = address.text;
  SendRecord(P_USER_INFO, *me, *user);
}

void ParlivoxFrm::OnUserInfo(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Record info;
  if (!wire::Read(packet, info)) return;
  NotifyUser(wxS("Accepting remote user's information."));
  CopyRecord(*user, info.user);
  // The link keeps sending where the peer's datagrams come from: behind a NAT that
  // maps ports at random, the announced host and port lead nowhere.
  for (const UserPtr& d : me->directpeers) SendRecord(P_DIRECT_PEER, *d, *user);
  user->noconfig = false;
}

void ParlivoxFrm::OnDirectPeer(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Record peer;
  if (!wire::Read(packet, peer)) return;
  user->directpeers.push_back(std::make_shared<User>(peer.user));
  NotifyUser(wxS("Added user at address ") + peer.user.host);
}

void ParlivoxFrm::OnDaddy(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  // Always a fresh record: the old one may be the local user itself (root pair),
  // which must never be overwritten or let go of through this link.
  wire::Record grandparent;
  if (!wire::Read(packet, grandparent)) return;
  // Our parent is a neighbour, or the peer we are joining (its P_DADDY may
  // overtake its acceptance); no other link may re-hang us in the tree.
  if (!IsDirectPeer(*me, user.get()) && !IsPendingJoin(pendingjoins, s->peerip, s->peerport)) return;
  me->daddy = user;
  user->daddy = std::make_shared<User>(grandparent.user);
}

void ParlivoxFrm::OnConfigured(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Record ignored;  // read only to refuse a cut-short message
  if (!wire::Read(packet, ignored)) return;
  user->noconfig = false;
}

void ParlivoxFrm::CheckNetworkJoins(long long) {}
