// Departure of peers: termination signals, dropping a departed direct peer and
// repairing the tree through the grandparent, the other peers we know, or the root pair.
#include "engine/network.h"
#include "net/wire.h"
#include "net/peertree.h"

#include <algorithm>
#include <utility>
#include <vector>

using namespace parlivox;

namespace {

// The root pair broke: a configured neighbour becomes our daddy, and we its.
void PromoteConfiguredPeer(Network& f) {
  const UserPtr& me = f.me;
  me->daddy = f.GetConfiguredPeer();
  if (!me->daddy) return;
  // A detached copy: the new daddy's record must never alias the local user.
  me->daddy->daddy = RecordCopy(*me);
  wire::Compose(P_DADDY, wire::Record{*me->daddy}).SendToAll(f.Net(), me->directpeers);
  f.OpenParentToChildren();
}

// With no neighbour left and no join under way this peer is alone: Connect must work
// again, once the departed neighbour's children had time to come to it.
void NoteIfAlone(Network& f) {
  if (f.me->directpeers.empty() && f.pendingjoins.empty() && !f.repairing && f.connected && !f.lonelysince) {
    f.lonelysince = f.Now();
    f.lonelywait = f.losingsilent ? kLonelyWaitMs : kLonelyAfterGoodbyeMs;
  }
}

}  // namespace

void Network::SendTerminationSignals() {
  Packet packet = wire::Compose(P_END_SESSION);
  for (const UserPtr& p : me->directpeers) {
    NotifyUser(wxS("Sending out termination signals..."));
    packet.Send(Net(), *p);
  }
}

void Network::OnEndSession(Packet&, Session* s, const UserPtr& user, const wxIPV4address&) {
  NotifyUser(wxS("Remote user has disconnected..."));
  s->End();
  LoseDirectPeer(s, user);
}

void Network::LoseDirectPeer(Session* s, const UserPtr& user) {
  // A join still waiting for its answer is over as well.
  bool wasjoin = false;
  if (!IsDirectPeer(*me, user.get()) && FindPendingJoin(s->number)) {
    pendingjoins.remove_if([&](const PendingJoin& j) { return j.number == s->number; });
    wasjoin = true;
  }
  newlinks.remove_if([&](const NewLink& l) { return l.user == user.get(); });
  DropDirectPeer(*me, user.get());

  wire::Compose(P_REMOVED_PEER, wire::Id{user->id}).SendToAll(Net(), me->directpeers, user.get());

  if (wasjoin && repairing) {
    if (me->daddy == user) me->daddy = nullptr;
    TryNextRepairCandidate();
    return;
  }
  if (!me->daddy) {
    NoteIfAlone(*this);
    return;
  }
  if (me->daddy != user) {
    if (me->daddy->daddy) NotifyUser(wxS("It isn't my job to reconnect..."));
    NoteIfAlone(*this);
    return;
  }
  // The root pair broke (or our parent never told us its own: then it hung from us,
  // the acceptor of a lone peer's first joiner).
  if (!user->daddy || user->daddy->id == me->id) {
    PromoteConfiguredPeer(*this);
    if (losingsilent && !me->directpeers.empty()) SearchForPartner(*user);
    NoteIfAlone(*this);
    return;
  }
  StartRepair(*user);
}

// Our parent left. We join its parent, keeping our own children; should that peer
// be gone as well (it may have left before anyone told us of a newer one), the
// parent's other neighbours, the owners of the rooms we know and the address the
// user gave are asked in turn.
void Network::StartRepair(const User& departed) {
  repaircandidates.clear();
  wxIPV4address self;
  SetAddress(self, me->host, me->listeningport);
  // The departed peer's other neighbours lost it as we did and look for a new parent
  // as well: for a while we take none of them with a lower id than ours (see
  // OnJoinNetworkRequest), so that no ring of them hangs from one another.
  orphans.clear();
  for (const UserPtr& p : departed.directpeers)
    if (p->id != me->id && !(departed.daddy && departed.daddy->id == p->id)) orphans.push_back(p->id);
  orphanssince = Now();
  // Those with a higher id come last: they turn to us first (and we would not take them
  // the other way round), and one that is below another orphan would close a ring.
  std::list<wxIPV4address> later;
  auto consider = [&](const wxIPV4address& a, const uint32_t* id) {
    if (!HasAddress(a) || SameAddress(a, departed.addr) || SameAddress(a, self)) return;
    if (id && (*id == me->id || *id == departed.id)) return;
    if (id && *id > me->id && std::find(orphans.begin(), orphans.end(), *id) != orphans.end()) {
      for (const wxIPV4address& c : later)
        if (SameAddress(c, a)) return;
      later.push_back(a);
      return;
    }
    for (const UserPtr& p : me->directpeers)
      if ((id && p->id == *id) || SameAddress(p->addr, a)) return;
    for (const wxIPV4address& c : repaircandidates)
      if (SameAddress(c, a)) return;
    repaircandidates.push_back(a);
  };
  if (departed.daddy) consider(departed.daddy->addr, &departed.daddy->id);
  for (const UserPtr& p : departed.directpeers) consider(p->addr, &p->id);
  for (const RoomPtr& r : rooms.rooms) {
    wxIPV4address owner;
    SetAddress(owner, r->host, r->port);
    consider(owner, &r->userid);
  }
  consider(typedaddress, nullptr);
  for (const HeardOf& h : heardof) consider(h.addr, h.id ? &h.id : nullptr);
  for (const wxIPV4address& a : later) consider(a, nullptr);
  NotifyUser(wxS("Reconnecting..."));
  searchingpartner = false;
  PlanRepair();
}

void Network::PlanRepair() {
  repairing = true;
  repairlist = repaircandidates;
  repairretryat = 0;
  repairstarted = Now();
  repairpause = kRepairRetryFirstMs;
  TryNextRepairCandidate();
}

// Two halves of the network cut apart each lose the other half of the root pair: once
// the cut heals, one must hang below the other again. The survivor (with peers below
// it, now the root of its half) asks its old partner to take it, as a repair does;
// should both ask at once, the one with the lower id takes the other. A partner that
// died is never found, and the search ends as a repair that found no one does.
void Network::SearchForPartner(const User& partner) {
  if (!HasAddress(partner.addr)) return;
  NotifyUser(wxS("Notification: The peer we shared the root with went silent; asking it to take us again."));
  repaircandidates.clear();
  repaircandidates.push_back(partner.addr);
  PlanRepair();
  searchingpartner = repairing;
}

bool Network::HangsBelowUs(const User& who, const User* except) const {
  if (who.id == me->id) return false;  // the root pair: our parent's parent is us
  for (const UserPtr& p : me->directpeers) {
    if (p.get() == except) continue;
    if (p->id == who.id) return true;
    for (const UserPtr& q : p->directpeers)
      if (q->id == who.id) return true;
  }
  return false;
}

bool Network::FoundBelow(const wxIPV4address& a) const {
  auto found = foundbelow.find(EndpointOf(a).Key());
  if (found == foundbelow.end()) return false;
  // Found in the repair still under way: it hangs below us until the repair ends.
  return Now() - found->second < kOrphansMs || (repairing && found->second >= repairstarted);
}

// Repairs that run at once can each take a peer below another: our parent (or the peer
// that just took us) then hangs, through a peer below us, from us, and nothing on the
// wire would ever show that no root is above. Whoever sees its new grandparent below it,
// or its own word come back from above (see OnDaddy), leaves the link; the circle opens
// into a tree with us at its top, and we repair it.
void Network::LeaveCircle(Session* s, const UserPtr& user, const wxString& why) {
  NotifyUser(why);
  const long long now = Now();
  // A repair took us here a moment ago: it goes on with the peers it had left, and the
  // ones found below us stay out of it. Else what hung from the parent is tried afresh.
  const bool resume = endedrepair.taker == user && now - endedrepair.at < kCircleEchoMs;
  for (auto it = foundbelow.begin(); it != foundbelow.end();) {
    const bool kept = now - it->second < kOrphansMs || (resume && it->second >= endedrepair.started);
    it = kept ? std::next(it) : foundbelow.erase(it);
  }
  // The peer, its parent and its other neighbours all hang below us once we leave: no
  // repair of ours may ask them for a while.
  foundbelow[EndpointOf(user->addr).Key()] = now;
  if (user->daddy) foundbelow[EndpointOf(user->daddy->addr).Key()] = now;
  for (const UserPtr& p : user->directpeers)
    if (p->id != me->id) foundbelow[EndpointOf(p->addr).Key()] = now;
  const bool wasparent = me->daddy == user;
  if (wasparent && resume) SetDaddy(nullptr);
  s->End();
  LoseDirectPeer(s, user);
  if (resume && !repairing && pendingjoins.empty() && ResumeRepair(user)) return;
  // The peer had just taken us, which ended the repair that led to it: it goes on.
  if (!wasparent && !repairing && pendingjoins.empty() && me->daddy && !IsDirectPeer(*me, me->daddy.get()))
    StartRepair(*me->daddy);
  else if (wasparent && resume && !repairing && pendingjoins.empty())
    StartRepair(*user);
}

bool Network::ResumeRepair(const UserPtr& taker) {
  if (endedrepair.taker != taker || endedrepair.all.empty()) return false;
  NotifyUser(wxS("Reconnecting..."));
  EndedRepair ended = std::move(endedrepair);
  endedrepair = EndedRepair{};
  repairing = true;
  searchingpartner = ended.partner;
  repaircandidates = std::move(ended.left);
  repairlist = std::move(ended.all);
  repairstarted = ended.started;
  repairpause = ended.pause;
  repairretryat = 0;
  TryNextRepairCandidate();
  return true;
}

// Peers below us: our neighbours (while we repair, every one hangs below us) and theirs,
// and those found hanging below us lately. Joining one of them would close a circle.
static bool BelowUs(const Network& f, const wxIPV4address& a) {
  if (f.FoundBelow(a)) return true;
  for (const UserPtr& p : f.me->directpeers) {
    if (SameAddress(p->addr, a)) return true;
    for (const UserPtr& q : p->directpeers)
      if (q->id != f.me->id && SameAddress(q->addr, a)) return true;
  }
  return false;
}

void Network::CheckRepair(long long now) {
  if (lonelysince && (!me->directpeers.empty() || !pendingjoins.empty() || repairing)) lonelysince = 0;
  if (lonelysince && now - lonelysince >= lonelywait) {
    lonelysince = 0;
    connected = false;
  }
  if (!repairing || !repairretryat || now < repairretryat || !pendingjoins.empty()) return;
  repairretryat = 0;
  if (me->directpeers.empty()) {
    // Everyone below us went meanwhile: nothing left to bring back.
    repairing = false;
    repairlist.clear();
    NoteIfAlone(*this);
    return;
  }
  repaircandidates = repairlist;
  TryNextRepairCandidate();
}

void Network::TryNextRepairCandidate() {
  while (!repaircandidates.empty()) {
    wxIPV4address next = repaircandidates.front();
    repaircandidates.pop_front();
    if (BelowUs(*this, next)) continue;
    const size_t before = pendingjoins.size();
    JoinNetwork(next);
    if (pendingjoins.size() > before) return;
  }
  // What hangs below us stays together: a configured child becomes our partner at
  // the root, as when the root pair breaks.
  if (me->daddy && !IsDirectPeer(*me, me->daddy.get())) PromoteConfiguredPeer(*this);
  const bool whole = std::all_of(repairlist.begin(), repairlist.end(),
                                 [this](const wxIPV4address& a) { return BelowUs(*this, a); });
  if (searchingpartner && !me->directpeers.empty() && !repairlist.empty() && whole) {
    // Everyone we looked for hangs below us now: we are the root, and one network.
    repairing = false;
    repairlist.clear();
    return;
  }
  if (!me->directpeers.empty() && !repairlist.empty() && Now() - repairstarted < kRepairGiveUpMs) {
    // They may be cut off from us for a while: ask them again later, and keep the
    // peers below us in the meantime.
    NotifyUser(wxS("Notification: No peer we know answered; trying again in ") + Num(repairpause / 1000) +
               wxS(" s."));
    repairretryat = Now() + repairpause;
    repairpause = std::min(2 * repairpause, kRepairRetryLongestMs);
    return;
  }
  repairing = false;
  repairlist.clear();
  NotifyUser(wxS("Error: Lost the connection to the network: no peer we know answered. "
                 "Press Connect to join again."));
  connected = false;
}

// A neighbour may die, or its goodbye may be lost: nothing else would tell us. A link
// that has been quiet for a while is asked for the peer's record (P_YOUR_ADDRESS, which
// any peer answers with P_USER_INFO on the link); a peer that stays silent through
// every question is handled as if it had said goodbye.
void Network::CheckSilentPeers(long long now) {
  std::vector<std::pair<Session*, UserPtr>> gone;
  for (auto it = peerlinks.begin(); it != peerlinks.end();) {
    if (IsDirectPeer(*me, it->first))
      ++it;
    else
      it = peerlinks.erase(it);
  }
  for (const UserPtr& p : me->directpeers) {
    auto found = peerlinks.find(p.get());
    if (found == peerlinks.end()) continue;
    Session* s = sessions.Find(found->second);
    if (!s || s->trash || s->handler || s->user != p) continue;
    const long long silent = now - std::max(s->heardat, s->since);
    if (silent >= static_cast<long long>(kSilentPeerMs) + kGiveUpMs) {
      gone.emplace_back(s, p);
      continue;
    }
    if (silent < kSilentPeerMs || now - s->nudged < kResendMs) continue;
    s->nudged = now;
    wire::Compose(P_YOUR_ADDRESS, wire::Text{DottedIP(p->addr)}).Send(Net(), *p);
  }
  for (auto& [s, p] : gone) {
    // An earlier one's repair may have changed the links.
    if (s->trash || !IsDirectPeer(*me, p.get())) continue;
    NotifyUser(wxS("Notification: ") + p->name + wxS(" stopped answering; I take it that he left."));
    Packet none;
    losingsilent = true;
    OnEndSession(none, s, p, p->addr);
    losingsilent = false;
  }
}

void Network::NoteHeardOf(const wxIPV4address& addr, uint32_t id) {
  if (!HasAddress(addr) || id == me->id) return;
  for (const HeardOf& h : heardof)
    if (SameAddress(h.addr, addr)) return;
  heardof.push_front(HeardOf{addr, id});
  if (heardof.size() > kHeardOfRemembered) heardof.pop_back();
}

void Network::NoteRoomOwners() {
  // Runs at every tick: only an owner not noted yet costs more than a lookup.
  for (const RoomPtr& r : rooms.rooms) {
    NotedOwner& noted = notedowners[r->id];
    if (noted.id == r->userid && noted.port == r->port && noted.host == r->host) continue;
    noted = NotedOwner{r->userid, r->host, r->port};
    wxIPV4address owner;
    SetAddress(owner, r->host, r->port);
    NoteHeardOf(owner, r->userid);
  }
}

void Network::OnRemovedPeer(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Id removed;
  if (!wire::Read(packet, removed)) return;
  user->RemoveDirectPeer(removed.id);
}
