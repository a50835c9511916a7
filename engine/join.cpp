// Joining the network and keeping the peer tree: join requests, acceptance,
// redirection, addresses, direct peers, daddies and the reachability probe.
#include <algorithm>
#include <cstdlib>

#include "engine/network.h"
#include "net/constants.h"
#include "net/wire.h"
#include "net/peertree.h"

using namespace parlivox;
using parlivox::Transport;

namespace {

void SendRecord(Transport& net, unsigned char head, const User& record, User& to) {
  wire::Compose(head, wire::Record{record}).Send(net, to);
}

// Full: send the joiner to one of our neighbours, picked at random.
void RedirectJoiner(Network& f, User& joiner) {
  const UserPtr& me = f.me;
  f.NotifyUser(wxS("Rejected PREQ_JOIN_NETWORK request."));
  if (me->directpeers.empty()) return;
  const uint32_t k = f.random->Below(static_cast<uint32_t>(me->directpeers.size()));
  auto chosen = me->directpeers.begin();
  std::advance(chosen, k);
  wire::Compose(P_JOIN_REDIRECT, wire::Redirect{(*chosen)->listeningport, DottedIP((*chosen)->addr)}).Send(f.Net(), joiner);
}

// How long a new link may stay without the peer's record (P_USER_INFO): a joiner
// resends its request for kGiveUpMs, and after its acceptance its address for as long
// again, so anything slower than this is a peer that is gone.
constexpr long long kConfirmMs = 3LL * kGiveUpMs;

// The part of an acceptance that is sent again when its request comes again.
void SendAcceptance(Transport& net, User& user, uint16_t number, const wxIPV4address& from) {
  wire::Compose(P_JOIN_ACCEPTED, wire::SessionNumber{number}).Send(net, user);
  wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(from)}).Send(net, user);
}

// Takes the joiner on as a direct peer over a new link.
void AcceptJoiner(Network& f, const UserPtr& user, uint32_t theirid, const wxIPV4address& from) {
  const UserPtr& me = f.me;
  Session* s = f.NewSession(user, from);
  if (!s) return;
  s->heard = true;
  // The first neighbour checks that the joiner can be reached from outside. The
  // record still carries the id it was made with: the joiner's is not read yet.
  Transport& net = f.Net();
  if (!me->directpeers.empty()) SendRecord(net, PREQ_PROBE_USER, *user, *me->directpeers.front());
  user->id = theirid;
  f.NotifyUser(wxS("User told me his ID is...") + Num(theirid));

  wire::Compose(P_JOIN_ACCEPTED, wire::SessionNumber{s->number}).Send(net, *user);
  f.NotifyUser(wxS("Accepted PREQ_JOIN_NETWORK request."));
  wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(from)}).Send(net, *user);

  user->addr = from;
  user->listeningport = from.Service();
  user->host = DottedIP(from);

  f.NotifyUser(wxS("Who's yo daddy?"));
  if (!me->daddy) {
    f.NotifyUser(wxS("Apparantly this guy..."));
    f.SetDaddy(user);
  }
  f.NotifyUser(wxS("Sending my daddy who is-") + Num(me->daddy->id));
  SendRecord(net, P_DADDY, *me->daddy, *user);
  AddDirectPeer(*me, user, false);
  f.peerlinks[user.get()] = s->number;
  const long long now = f.Now();
  Network::NewLink link;
  link.number = s->number;
  link.user = user.get();
  link.since = link.lastsent = now;
  f.newlinks.push_back(link);
}

// A request from a peer that is a direct peer already (same id or same address).
// The same request again (same address, link number and id) lost its acceptance
// on the way: it is answered again on the link made for it. A new request that
// replaces an unfinished link (its joiner gave up on it) goes through, the old link
// being let go of. Anything else would make a second link to the same peer, and
// announcements would then circle between the two for ever: it is refused.
// Returns true when the request is settled here.
bool SettleKnownJoiner(Network& f, const wire::JoinNetwork& request, const wxIPV4address& from) {
  const UserPtr& me = f.me;
  UserPtr known;
  for (const UserPtr& p : me->directpeers) {
    if (p->id == request.id || SameAddress(p->addr, from)) {
      known = p;
      break;
    }
  }
  if (!known) return false;
  Network::NewLink* link = nullptr;
  for (Network::NewLink& l : f.newlinks)
    if (l.user == known.get() && !l.joined) link = &l;
  Session* linked = link ? f.sessions.Find(link->number) : nullptr;
  if (linked && !linked->trash) {
    if (known->id == request.id && known->session == request.session &&
        SameAddress(known->addr, from)) {
      SendAcceptance(f.Net(), *known, link->number, from);
      if (me->daddy) SendRecord(f.Net(), P_DADDY, *me->daddy, *known);
      return true;
    }
    if (!link->gotinfo) {
      linked->Retire();
      f.newlinks.remove_if([&](const Network::NewLink& l) { return l.user == known.get(); });
      DropDirectPeer(*me, known.get());
      if (me->daddy == known) me->daddy = nullptr;
      return false;
    }
  }
  f.NotifyUser(wxS("Notification: A direct peer asked to join again; no second link is made."));
  return true;
}

void SendJoinRequest(Network& f, User& to, uint16_t number) {
  wire::Compose(PREQ_JOIN_NETWORK, wire::JoinNetwork{number, kVersion, f.me->id}).Send(f.Net(), to);
}

}  // namespace

void Network::JoinNetwork(const wxIPV4address& address) {
  if (!HasAddress(address)) {
    NotifyUser(wxS("Error: Cannot join the network: the address has no usable host."));
    return;
  }
  auto user = NewUser();
  Session* s = NewSession(user, address);
  if (!s) return;
  user->host = DottedIP(address);
  user->listeningport = address.Service();
  NoteContact(address);
  PendingJoin join;
  join.ip = DottedIP(address);
  join.port = address.Service();
  join.number = s->number;
  join.started = join.lastsent = Now();
  pendingjoins.push_back(join);

  SendJoinRequest(*this, *user, s->number);
  NotifyUser(wxS("I told him my ID is ") + Num(me->id));
  wire::Compose(P_REACHABLE).Send(Net(), *user);
}

Network::PendingJoin* Network::FindPendingJoin(uint16_t number) {
  for (PendingJoin& j : pendingjoins)
    if (j.number == number) return &j;
  return nullptr;
}

Network::NewLink* Network::FindNewLink(uint16_t number, const User* user) {
  for (NewLink& l : newlinks)
    if (l.number == number && l.user == user) return &l;
  return nullptr;
}

void Network::SetDaddy(const UserPtr& daddy) {
  if (me->daddy == daddy) return;
  me->daddy = daddy;
  daddysince = Now();
  daddyechoes = 0;
  daddyechoat = 0;
  circletest = 0;
  if (!daddy) return;
  daddypassed = daddysince;
  daddypassdue = false;
  // Our children know our parent as their grandparent, the peer they turn to when
  // we leave: it must be the one we hang from now.
  TellChildrenOurParent();
  OpenParentToChildren();
}

// Our parent is where our children turn when we go. Behind a NAT it takes only peers it
// has sent to: it is asked to probe each of them (as it probes each peer we accept), so
// that its P_REACHABLE opens the way for their later join request. Our parent also goes
// to the front of our list, where the probes of our new joiners go.
void Network::OpenParentToChildren() {
  const UserPtr daddy = me->daddy;
  if (!daddy || !IsDirectPeer(*me, daddy.get())) return;
  if (me->directpeers.front() != daddy) {
    me->directpeers.remove(daddy);
    me->directpeers.push_front(daddy);
  }
  for (const UserPtr& p : me->directpeers) {
    if (p == daddy) continue;
    User probed;
    CopyRecord(probed, *p);
    probed.host = DottedIP(p->addr);
    probed.listeningport = static_cast<uint16_t>(p->addr.Service());
    SendRecord(Net(), PREQ_PROBE_USER, probed, *daddy);
  }
}

// A peer that said itself it can be reached unasked comes first: the peers that hang
// from a partner at the root must be able to reach it when we go.
UserPtr Network::GetConfiguredPeer() {
  for (const UserPtr& p : me->directpeers)
    if (!p->noconfig && p->saysconfigured) return p;
  for (const UserPtr& p : me->directpeers)
    if (!p->noconfig) return p;
  return nullptr;
}

// Only the peer we are joining may tell us we are out of date: anyone else could
// otherwise raise the modal box whenever they liked.
void Network::OnVersionOutOfDate(Packet&, Session*, const UserPtr&, const wxIPV4address& from) {
  auto join = std::find_if(pendingjoins.begin(), pendingjoins.end(), [&](const PendingJoin& j) {
    return j.ip == from.IPAddress() && j.port == from.Service();
  });
  if (join == pendingjoins.end()) return;
  // The refused join is over: nothing more is sent for it.
  if (Session* s = sessions.Find(join->number)) s->Retire();
  pendingjoins.erase(join);
  OnOutOfDate(wxS("Your version is out of date, please visit ") + wxString::FromUTF8(kUpdateSite) +
                         wxS(" to update."));
}

void Network::OnReachable(Packet&, Session*, const UserPtr&, const wxIPV4address& from) {
  if (!me->noconfig) return;
  // Only a peer we never talked to proves that we can be reached unasked: behind a NAT,
  // the way is open to one we have sent to (a room link, an old neighbour) and to no one
  // else, and a room made at our own address would then take no joins. A session made
  // just now is the one the sender's own join request opened.
  const long long now = Now();
  const Endpoint e = EndpointOf(from);
  bool talked = false;
  sessions.ForEach([&](const Session& s) {
    if (s.peerport == e.port && s.peerip == e.ip && now - s.since >= kGiveUpMs)
      talked = true;
  });
  // So does any peer this one sent to first (a probe among them), even just now and
  // on a session retired since.
  if (contacted.count(e.Key())) talked = true;
  if (talked) return;
  NotifyUser(wxS("You are properly configured."));
  me->noconfig = false;
  wire::Compose(P_CONFIGURED, wire::Record{*me}).SendToAll(Net(), me->directpeers);
}

void Network::OnJoinNetworkRequest(Packet& packet, Session*, const UserPtr& user, const wxIPV4address& from) {
  wire::JoinNetwork request;
  if (!wire::Read(packet, request)) return;

  if (request.version != kVersion) {
    user->session = 0;  // the refusal goes to their public entry, not to the link they offered
    wire::Compose(P_VERSION_OUT_OF_DATE).Send(Net(), *user);
    return;
  }
  user->session = request.session;
  if (SettleKnownJoiner(*this, request, from)) return;
  // Our parent's parent hanging below us would close a circle; it finds another peer.
  if (me->daddy && me->daddy->daddy && me->daddy->daddy->id == request.id && request.id != me->id) {
    NotifyUser(wxS("Notification: A peer above us asked to join us; no answer is sent."));
    return;
  }
  // We are asking it to take us at the same moment (two orphans of one parent try each
  // other): the one with the lower id takes the other, the other's request waits.
  auto crossing = std::find_if(pendingjoins.begin(), pendingjoins.end(), [&](const PendingJoin& j) {
    return j.ip == from.IPAddress() && j.port == from.Service();
  });
  if (crossing != pendingjoins.end()) {
    if (me->id > request.id) return;
    if (Session* mine = sessions.Find(crossing->number)) {
      mine->Retire();
      mine->user.reset();
    }
    pendingjoins.erase(crossing);
    if (me->directpeersnum < me->maxdirectpeers) AcceptJoiner(*this, user, request.id, from);
    if (repairing && pendingjoins.empty()) TryNextRepairCandidate();
    return;
  }
  // Orphans of one parent look for a new one at the same moment and may ask each other:
  // three that each took the next would hang from one another, apart from everyone.
  // For a while we take only those with a higher id; the others find us taken by them.
  // Once our own repair is through we hang in the tree again, and take anyone: an
  // orphan of the same parent may since have lost the parent it found, and need us.
  if (repairing && request.id < me->id && Now() - orphanssince < kOrphansMs &&
      std::find(orphans.begin(), orphans.end(), request.id) != orphans.end())
    return;
  if (me->directpeersnum >= me->maxdirectpeers) {
    RedirectJoiner(*this, *user);
    return;
  }
  AcceptJoiner(*this, user, request.id, from);
}

void Network::OnProbeUser(Packet& packet, Session*, const UserPtr&, const wxIPV4address&) {
  wire::Record probed;  // session 0: the probe lands on the probed peer's public entry
  if (!wire::Read(packet, probed)) return;
  NoteContact(probed.user.addr);
  wire::Compose(P_REACHABLE).Send(Net(), probed.user);
}

void Network::OnJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::SessionNumber accepted;
  if (!wire::Read(packet, accepted)) return;
  // Only a join of ours that is still open can be accepted, and only once: the
  // link's record is a direct peer from then on.
  if (IsDirectPeer(*me, user.get())) return;
  PendingJoin* join = FindPendingJoin(s->number);
  if (!join) return;
  const bool gotaddress = join->gotaddress;
  pendingjoins.remove_if([&](const PendingJoin& j) { return j.number == s->number; });
  if (repairing) {
    endedrepair = EndedRepair{user, Now(), repairstarted, repairpause, searchingpartner,
                              std::move(repaircandidates), std::move(repairlist)};
  }
  repairing = false;
  repaircandidates.clear();
  repairlist.clear();
  repairretryat = 0;
  lonelysince = 0;

  connected = true;
  NotifyUser(wxS("Notification: Direct peer request accepted."));
  user->session = accepted.session;
  NoteHeardOf(user->addr, 0);
  AddDirectPeer(*me, user, true);
  peerlinks[user.get()] = s->number;
  wire::Compose(PREQ_ROOM_LIST).Send(Net(), *user);
  KeepAskingForRoomList(Now());
  wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(user->addr)}).Send(Net(), *user);
  // Its P_YOUR_ADDRESS came first; the answer had to wait for the link's number.
  if (gotaddress) SendRecord(Net(), P_USER_INFO, *me, *user);
  const long long now = Now();
  NewLink link;
  link.number = s->number;
  link.user = user.get();
  link.joined = true;
  link.since = link.lastsent = now;
  link.gotaddress = gotaddress;
  newlinks.push_back(link);
  ShareRooms(*user);
}

void Network::OnJoinRedirect(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::Redirect redirect;
  if (!wire::Read(packet, redirect)) return;
  // A neighbour cannot send us away; only the peer we are asking to join can.
  if (IsDirectPeer(*me, user.get())) return;
  if (!FindPendingJoin(s->number)) return;
  pendingjoins.remove_if([&](const PendingJoin& j) { return j.number == s->number; });

  NotifyUser(wxS("Being redirected to...\n") + redirect.host + wxS(":") + Num(redirect.port));
  // The refusing peer made no session for us: close ours without a word and let
  // go of its record, so nothing is ever sent to it on this number again.
  s->Retire();
  s->user.reset();
  if (me->daddy == user) me->daddy = nullptr;
  wxIPV4address next;
  SetAddress(next, redirect.host, redirect.port);
  JoinNetwork(next);
}

void Network::OnYourAddress(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::Text address;
  if (!wire::Read(packet, address)) return;
  if (!IsDirectPeer(*me, user.get())) {
    // Overtook the acceptance: our record goes out once the link has its number
    // (sent now, it would land on the acceptor's public entry).
    PendingJoin* join = FindPendingJoin(s->number);
    if (!join) return;
    me->host = address.text;
    join->gotaddress = true;
    return;
  }
  me->host = address.text;
  SendRecord(Net(), P_USER_INFO, *me, *user);
  if (NewLink* link = FindNewLink(s->number, user.get())) {
    // A joiner asks again while it misses part of our side of the handshake.
    if (!link->joined && link->gotaddress) {
      wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(user->addr)}).Send(Net(), *user);
      if (me->daddy) SendRecord(Net(), P_DADDY, *me->daddy, *user);
    }
    link->gotaddress = true;
  }
}

void Network::OnUserInfo(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  wire::Record info;
  if (!wire::Read(packet, info)) return;
  NotifyUser(wxS("Accepting remote user's information."));
  CopyRecord(*user, info.user);
  user->saysconfigured = !info.user.noconfig;
  NewLink* link = FindNewLink(s->number, user.get());
  const bool again = !link || link->gotinfo;
  if (link) link->gotinfo = true;
  // The answer to our asking a quiet neighbour whether it is still there: the link
  // lives. Our list went to it when the link was made; sent again at every answer it
  // would cost a busy peer a datagram per neighbour per neighbour.
  if (s->nudged && again && IsDirectPeer(*me, user.get())) {
    user->noconfig = false;
    return;
  }
  // The link keeps sending where the peer's datagrams come from: behind a NAT that
  // maps ports at random, the announced host and port lead nowhere.
  for (const UserPtr& d : me->directpeers) SendRecord(Net(), P_DIRECT_PEER, *d, *user);
  user->noconfig = false;
  // Our other neighbours hear of the new one: their picture of what hangs around us is
  // what keeps their repairs from joining below themselves (P_REMOVED_PEER prunes it).
  if (!again && IsDirectPeer(*me, user.get()))
    for (const UserPtr& d : me->directpeers)
      if (d != user) SendRecord(Net(), P_DIRECT_PEER, *user, *d);
  // Our children were told of our parent before its record was known: tell them again.
  if (!again && me->daddy == user) TellChildrenOurParent();
}

void Network::OnDirectPeer(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Record peer;
  if (!wire::Read(packet, peer)) return;
  // The same list may come more than once (each of our records gets it): one entry per peer.
  const uint32_t id = peer.user.id;
  user->directpeers.remove_if([id](const UserPtr& p) { return p->id == id; });
  user->directpeers.push_back(std::make_shared<User>(peer.user));
  // Our parent's neighbours are beside or above us; a child's are below.
  if (me->daddy == user) NoteHeardOf(user->directpeers.back()->addr, id);
  NotifyUser(wxS("Added user at address ") + peer.user.host);
}

void Network::OnDaddy(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  // Always a fresh record: the old one may be the local user itself (root pair),
  // which must never be overwritten or let go of through this link.
  wire::Record grandparent;
  if (!wire::Read(packet, grandparent)) return;
  // Our parent is a neighbour, or the peer we are joining (its P_DADDY may
  // overtake its acceptance); no other link may re-hang us in the tree.
  if (!IsDirectPeer(*me, user.get()) && !FindPendingJoin(s->number)) return;
  const bool fromparent = me->daddy == user;
  const bool same = fromparent && user->daddy && user->daddy->id == grandparent.user.id;
  user->daddy = std::make_shared<User>(grandparent.user);
  // A peer found below us lately (the circle we last left went through it) still hangs
  // there: a parent that hangs from it would close the circle again, deeper than our
  // neighbours' lists can show, and finding that out from our own word coming back
  // takes a row of echoes.
  const bool foundbelow = grandparent.user.id != me->id && FoundBelow(grandparent.user.addr);
  if (foundbelow || HangsBelowUs(grandparent.user, user.get())) {
    LeaveCircle(s, user,
                wxS("Notification: Our parent hangs from a peer below us; leaving it, or the network would close "
                    "in a circle."));
    return;
  }
  NoteHeardOf(user->daddy->addr, user->daddy->id);
  SetDaddy(user);
  // A new parent: SetDaddy told our children. Its handshake may send the same again
  // until it is complete, which tells them nothing new.
  if (!fromparent || FindNewLink(s->number, user.get())) return;
  // The same word again soon after we took this parent: what we passed down came back
  // up to it, so it hangs below us, deeper than we can see.
  const long long now = Now();
  if (circletest) {
    // Holding back: a word still on its way round may come; a later one is not ours.
    if (same && now - circletest >= kCircleEchoGapMs) circleheard = true;
    return;
  }
  // Without a child nothing of ours goes down: the row is never ours.
  if (same && now - daddysince < kCircleEchoMs && me->directpeers.size() > 1) {
    if (now - daddyechoat > kCircleEchoGapMs) {
      daddyechoes = 0;
      // Our own word comes back within a round of the circle we closed; a row that
      // begins later is another's circle above us, which its closer opens.
      daddyrowours = now - daddysince <= kCircleOwnRowMs;
      daddyrow = kCircleEchoes + kCircleEchoSpread * static_cast<int>(random->Below(kCircleEchoDraws));
    }
    daddyechoat = now;
    if (daddyrowours && ++daddyechoes >= daddyrow) {
      circletest = now;
      circleheard = false;
      return;
    }
  }
  PassDaddyOn(now);
}

void Network::CheckCircleTest(long long now) {
  if (!circletest || now - circletest < kCircleTestMs) return;
  circletest = 0;
  daddyechoes = 0;
  daddyechoat = 0;
  if (circleheard || me->directpeers.size() < 2) {
    // The row goes on without us (a circle above, which its own closer opens), or no
    // child is left to pass anything to: we count no more rows under this parent.
    daddysince = now - kCircleEchoMs;
    PassDaddyOn(now);
    return;
  }
  const UserPtr parent = me->daddy;
  auto link = parent ? peerlinks.find(parent.get()) : peerlinks.end();
  Session* s = link != peerlinks.end() ? sessions.Find(link->second) : nullptr;
  if (!s || s->trash || s->user != parent) return;
  LeaveCircle(s, parent,
              wxS("Notification: What we tell the peers below us comes back from our parent; leaving it, or the "
                  "network would stay closed in a circle."));
}

void Network::PassDaddyOn(long long now) {
  if (!me->daddy) {
    daddypassdue = false;
    return;
  }
  if (now - daddypassed < kDaddyPassMs) {
    daddypassdue = true;
    return;
  }
  daddypassed = now;
  daddypassdue = false;
  TellChildrenOurParent();
}

void Network::TellChildrenOurParent() {
  wire::Compose(P_DADDY, wire::Record{*me->daddy}).SendToAll(Net(), me->directpeers, me->daddy.get());
}

void Network::OnConfigured(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Record ignored;  // read only to refuse a cut-short message
  if (!wire::Read(packet, ignored)) return;
  user->noconfig = false;
  user->saysconfigured = true;
}

// Datagrams get lost: a join request goes out again (backing off, so that a slow
// link is not flooded) until it is answered or given up, and a new link's addresses
// and records are asked for again until both ends have them.
void Network::CheckNetworkJoins(long long now) {
  auto live = [this](uint16_t number, const User* user) -> Session* {
    Session* s = sessions.Find(number);
    if (!s || s->trash || !s->user || (user && s->user.get() != user)) return nullptr;
    return s;
  };
  for (auto it = pendingjoins.begin(); it != pendingjoins.end();) {
    Session* s = live(it->number, nullptr);
    if (!s) {
      it = pendingjoins.erase(it);
      continue;
    }
    if (now - it->started >= kGiveUpMs) {
      const wxString where = it->ip + wxS(":") + Num(it->port);
      UserPtr user = s->user;
      it = pendingjoins.erase(it);
      s->Retire();
      s->user.reset();
      if (me->daddy == user) me->daddy = nullptr;
      if (repairing) {
        NotifyUser(wxS("Notification: No answer from ") + where + wxS("; trying another peer."));
        TryNextRepairCandidate();
      } else {
        NotifyUser(wxS("Error: No answer from ") + where +
                   wxS("; the connection attempt is given up. Press Connect to try again."));
      }
      continue;
    }
    if (now - it->lastsent >= static_cast<long long>(kResendMs) << it->resends) {
      SendJoinRequest(*this, *s->user, s->number);
      wire::Compose(P_REACHABLE).Send(Net(), *s->user);
      it->lastsent = now;
      ++it->resends;
    }
    ++it;
  }

  for (auto it = newlinks.begin(); it != newlinks.end();) {
    Session* s = live(it->number, it->user);
    // Ours is complete with the acceptor's record, our address and our grandparent.
    // An accepted link's entry stays for the whole time-out: the joiner may still
    // ask again for what it missed.
    const bool done = it->joined && it->gotinfo && it->gotaddress && s && s->user->daddy;
    if (!s || done || (now - it->since >= kConfirmMs && (it->joined || it->gotinfo))) {
      it = newlinks.erase(it);
      continue;
    }
    if (!it->joined && now - it->since >= kConfirmMs) {
      // Accepted, and then nothing: the joiner is gone (or never got our answers).
      // It must not stay a neighbour that announcements are sent to for ever.
      UserPtr user = s->user;
      it = newlinks.erase(it);
      NotifyUser(wxS("Notification: A new direct peer never completed its join; its link is closed."));
      s->End();
      LoseDirectPeer(s, user);
      continue;
    }
    // The joiner asks while it misses part of our side; we ask while we miss its record
    // (P_USER_INFO answers P_YOUR_ADDRESS). A joiner that has all it needs asks no more,
    // so a lost record of its own would otherwise close the link here while it keeps it.
    if ((it->joined || !it->gotinfo) && now - it->lastsent >= kResendMs) {
      wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(s->user->addr)}).Send(Net(), *s->user);
      it->lastsent = now;
    }
    ++it;
  }
}
