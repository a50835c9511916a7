// The simulated network, the simulated users, and the event loop that drives them.
#include "sim/world.h"

#include "net/trace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/observer.h"
#include "engine/roomside.h"
#include "net/constants.h"
#include "net/rooms.h"
#include "room/wire.h"

using parlivox::Endpoint;

namespace sim {

namespace {
// The key has a direction: from 1 to 2 it is 0x100000002, from 2 to 1 it is 0x200000001. Each way
// of a link thus has its own loss bursts and its own last arrival.
uint64_t LinkKey(int a, int b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }
// A 32-bit field of a datagram, least significant byte first, as the wire writes it.
uint32_t Le32At(const std::vector<unsigned char>& bytes, size_t at) {
  // The caller makes sure that four bytes are there from `at`. The bytes 78 56 34 12 (hex) give
  // 0x12345678; the cast keeps the top byte from being shifted into the sign bit of an int.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}
// Milliseconds as seconds with three decimals: 61034 becomes "61.034".
std::string Ms(long long t) {
  char b[32];
  std::snprintf(b, sizeof b, "%lld.%03lld", t / 1000, t % 1000);
  return b;
}

// The peers that lie on circles of mutual links (given as each one's linked peers):
// peel off the leaves until none is left.
std::vector<int> OnCircles(std::map<int, std::set<int>> links) {
  // Works on its own copy of the links. With 1-2, 2-3, 3-4 and 4-2, peer 1 has one link and goes;
  // 2, 3 and 4 keep two each and are returned. Removing a leaf can make a new one, hence the
  // repeated passes. A path between two circles stays as well, since its peers keep two links.
  for (bool peeled = true; peeled;) {
    peeled = false;
    for (auto it = links.begin(); it != links.end();) {
      if (it->second.size() <= 1) {
        // The neighbours forget the leaf before its entry goes, because the list of them is in
        // that entry. Touching other entries of a std::map leaves `it` valid.
        for (int j : it->second) links[j].erase(it->first);
        it = links.erase(it);
        peeled = true;
      } else {
        ++it;
      }
    }
  }
  std::vector<int> circle;
  for (auto& [i, l] : links) circle.push_back(i);
  return circle;
}
}  // namespace

// Names at most twelve peers: of fifteen, twelve are written out and "(+3)" stands for the rest.
std::string Violation::Describe() const {
  std::string s = what + " at " + Ms(when) + " s, peers";
  for (size_t i = 0; i < peers.size() && i < 12; ++i) s += " p" + std::to_string(peers[i]);
  if (peers.size() > 12) s += " (+" + std::to_string(peers.size() - 12) + ")";
  return s;
}

// --- the seams of one peer ----------------------------------------------------------

struct Peer::PeerTransport : parlivox::Transport {
  World* world;
  int peer;
  PeerTransport(World* w, int p) : world(w), peer(p) {}
  // Route copies the bytes into the queued event, so the engine may reuse its buffer as soon as
  // this returns.
  void Send(const Endpoint& to, const unsigned char* datagram, unsigned n) override {
    world->Route(peer, to, datagram, n);
  }
};

// The offset never changes, so spans of time measured on this clock equal those of the world; only
// the absolute readings differ from peer to peer.
struct Peer::PeerClock : parlivox::Clock {
  World* world;
  long long offset;
  PeerClock(World* w, long long o) : world(w), offset(o) {}
  long long Now() override { return world->Now() + offset; }
};

// A room that is closed and a room that is gone end in the same World::OnRoomClosed. If both are
// reported for one side, the second finds the peer's side already cleared and does nothing.
struct Peer::PeerObserver : Observer {
  World* world;
  int peer;
  PeerObserver(World* w, int p) : world(w), peer(p) {}
  void OnLog(const wxString& line) override { world->OnLog(peer, line); }
  void OnRoomLog(RoomSide&, const wxString& line) override { world->OnLog(peer, wxS("room: ") + line); }
  void OnChatLine(RoomSide& room, const wxString& line) override { world->OnChatLine(peer, room, line); }
  void OnRoomJoined(RoomSide& room) override { world->OnRoomJoined(peer, room); }
  void OnRoomClosed(RoomSide& room) override { world->OnRoomClosed(peer, room); }
  void OnRoomGone(RoomSide& room) override { world->OnRoomClosed(peer, room); }
};

Peer::Peer() = default;
Peer::~Peer() {
  // The engine goes before the seams and the observer it points at.
  net.reset();
}

// --- the world ------------------------------------------------------------------------

World::World(const Options& o) : opt(o), rng(o.seed) {
  // One room for every 20 members, rounded up: 45 members get 3 rooms. There is at least one,
  // because Run takes a remainder by this number.
  if (opt.rooms <= 0) opt.rooms = std::max(1, (opt.members + 19) / 20);
  if (opt.members > opt.peers) opt.members = opt.peers;
  for (int k = 0; k < opt.rooms; ++k) workrooms.push_back(WorkRoom{wxString::Format(wxS("room%d"), k)});
  // Engine traces (PARLIVOX_TRACE) carry simulated time, so they line up with --replay.
  parlivox::SetTraceClock([](void* w) { return static_cast<World*>(w)->Now(); }, this);
}

World::~World() {
  // The hook holds a pointer to this world and must not outlive it.
  parlivox::SetTraceClock(nullptr, nullptr);
  // Engines first: a room side tells its observer when it goes.
  for (auto& p : peers) p->net.reset();
}

// The place in the sequence is given here, whatever the caller put in that field. A heap does not
// keep the order of equal elements, so the rising number is what tells events of the same
// millisecond apart.
void World::Push(Event e) {
  e.seq = seq++;
  queue.push_back(std::move(e));
  std::push_heap(queue.begin(), queue.end(), Later());
}

// Notes of a watched peer are printed at once, the others only kept. They are added in order of
// time, so the ones too old for the replay are all at the front: with 30 seconds kept, a note at
// 100 s drops those from before 70 s.
void World::Note(int peer, const std::string& what) {
  if (opt.watch.count(peer)) std::printf("%s p%d %s\n", Ms(now).c_str(), peer, what.c_str());
  if (!opt.replay) return;
  recent.push_back(Noted{now, peer, what});
  while (!recent.empty() && recent.front().t < now - opt.replayseconds * 1000LL) recent.pop_front();
}

std::string World::State(int index) const {
  const Peer& p = *peers[index];
  if (!p.net) return "gone";
  // An id that no present peer holds is shown as "?" and the number, which makes a link to someone
  // who has quit stand out.
  auto name = [&](uint32_t id) {
    auto q = byid.find(id);
    return q == byid.end() ? "?" + std::to_string(id) : "p" + std::to_string(q->second);
  };
  std::string s = "id " + std::to_string(p.net->me->id) + (p.nat ? " nat" : "") +
                  (p.net->me->noconfig ? " noconfig" : " configured") + (p.net->connected ? " connected" : "") +
                  ", daddy " + (p.net->me->daddy ? name(p.net->me->daddy->id) : "none") + ", links";
  for (const UserPtr& u : p.net->me->directpeers) s += " " + name(u->id);
  if (p.side) {
    s += "; room " + std::to_string(p.side->RoomId()) + " owner " + name(p.side->room->userid) +
         (p.side->connected ? "" : " (waiting)") + ", room links";
    for (const UserPtr& u : p.side->me->directpeers) s += " " + name(u->id);
  }
  return s;
}

// Records the violation and lets the run go on. Only the first one prints the replay, since what
// follows is often a consequence of it. The peers are sorted and named once each, and must be
// valid indexes into `peers`.
void World::Fail(const std::string& what, std::vector<int> who) {
  std::sort(who.begin(), who.end());
  who.erase(std::unique(who.begin(), who.end()), who.end());
  result.violations.push_back(Violation{what, now, who});
  if (opt.replay && !dumped) {
    dumped = true;
    std::printf("first violation: %s\n", result.violations.back().Describe().c_str());
    for (size_t k = 0; k < who.size() && k < 8; ++k) std::printf("p%d now: %s\n", who[k], State(who[k]).c_str());
    // What the peers concerned did and heard, and what every user did, lately.
    std::set<int> concerned(who.begin(), who.begin() + std::min<size_t>(who.size(), 8));
    std::printf("--- the last %d s:\n", opt.replayseconds);
    for (const Noted& n : recent) {
      // What a user did is printed for every peer, as it may have caused trouble elsewhere; logs
      // and datagrams are printed only for the first eight peers concerned, unless all are asked
      // for.
      const bool action = n.what.compare(0, 4, "log:") != 0 && n.what.compare(0, 5, "sends") != 0 &&
                          n.what.compare(0, 4, "gets") != 0;
      if (opt.replayall || concerned.count(n.peer) || action) std::printf("%s p%d %s\n", Ms(n.t).c_str(), n.peer, n.what.c_str());
    }
  }
}

// --- the network ----------------------------------------------------------------------

void World::Route(int from, const Endpoint& to, const unsigned char* bytes, unsigned n) {
  // A datagram is counted and hashed before anything can drop it, so lost ones are part of the
  // trace too. Then come the address, the partition, the loss and the delay, and what is left
  // becomes a delivery event.
  Peer& p = *peers[from];
  if (p.state != Peer::State::Live) return;
  ++result.datagrams;
  // A storm (a message going round a circle, two peers answering each other) would make
  // the run last for ever: it is a violation, and the run ends there.
  if (now / kStormWindowMs != stormwindow) {
    stormwindow = now / kStormWindowMs;
    stormcount = 0;
  }
  // The allowance grows with the number of peers present, since all of them share one count per
  // window. The flag lets a storm be reported once; Run stops before it handles another event.
  if (++stormcount > kStormRate * kStormWindowMs / 1000 * static_cast<long long>(byid.size() + 1) && !storm) {
    storm = true;
    Fail("a storm of datagrams (more than " + std::to_string(kStormRate) + " per peer per second)", {from});
  }
  // Counts only the last stretch of the settling time; CheckAtEnd turns the count into a rate.
  if (quiet && now >= endat - kQuietWindowMs) ++p.sentquiet;
  // The time takes the low 40 bits, enough for about 34 years of milliseconds, and the peer's
  // index those above, so the two do not overlap.
  trace.Add64(uint64_t(now) ^ (uint64_t(from) << 40));
  trace.Add64(to.Key());
  trace.Add(bytes, n);
  // Sending opens the way back: a peer behind NAT receives only from addresses in this set. It is
  // filled before the loss is drawn, so a datagram that gets lost opens the way as well.
  if (p.nat) p.asked.insert(to.Key());
  auto found = byip.find(to.ip);
  // An address that no peer was given, or another port, swallows the datagram silently. The
  // address of a peer that has quit is still found here; its datagrams are dropped on delivery.
  if (found == byip.end() || to.port != parlivox::kFirstPort) return;
  const int dest = found->second;
  if (opt.replay && n >= 3 && bytes[2] != 2 && bytes[2] != 3) Note(from, "sends head " + std::to_string(bytes[2]) + " on " + std::to_string(bytes[0] | bytes[1] << 8) + " to p" + std::to_string(dest));
  // Tested when sending only: what was under way when the network was cut still arrives.
  if (cut && peers[dest]->group != p.group) return;
  const uint64_t link = LinkKey(from, dest);
  // Loss: half at random, half in bursts that take everything on the link for a while.
  if (rng.Percent(opt.loss / 2)) return;
  // With a loss of 10, a datagram is dropped alone with a chance of 5 percent, and one that gets
  // past this has a chance of 1 percent to start a burst. The burst then takes everything in this
  // direction for 20 to 200 ms.
  auto burst = burstuntil.find(link);
  if (burst != burstuntil.end() && now < burst->second) return;
  if (rng.Percent(opt.loss / 2 / 5)) {
    burstuntil[link] = now + rng.Between(20, 200);
    return;
  }
  // Delay: each link has its own base, then jitter; datagrams keep their order unless
  // picked to be held back.
  const uint64_t mix = (uint64_t(std::min(from, dest)) * 0x9E3779B97F4A7C15ull) ^ uint64_t(std::max(from, dest));
  // The mix is made from the smaller and the larger index, so both directions of a link share one
  // base delay, from 5 to 44 ms, and keep it for the whole run.
  long long at = now + 5 + static_cast<long long>((mix >> 17) % 40);
  if (opt.jitter > 0) at += rng.Between(0, opt.jitter);
  // A datagram held back leaves the last arrival as it was, so later ones can overtake it. The
  // others never arrive before their predecessor: if that one is due at 1060 and this one would be
  // at 1048, it is moved to 1060.
  if (rng.Percent(opt.reorder)) {
    at += rng.Between(5, 30 + opt.jitter);
  } else {
    long long& last = lastarrival[link];
    if (at < last) at = last;
    last = at;
  }
  Event e{at, 0, kDeliver, dest, 0, p.addr, std::vector<unsigned char>(bytes, bytes + n)};
  Push(std::move(e));
}

// --- what the engines report ----------------------------------------------------------

void World::OnLog(int peer, const wxString& line) {
  if (opt.replay) Note(peer, "log: " + Utf8(line));
}

void World::OnRoomJoined(int peer, RoomSide& side) {
  Peer& p = *peers[peer];
  // A report about a side the peer no longer holds says nothing about where it is now.
  if (p.side != &side) return;
  p.sidejoined = true;
  p.detachedsince = 0;
  MembershipChanged(side.RoomId());
  Note(peer, "is in room " + std::to_string(side.RoomId()));
}

void World::OnRoomClosed(int peer, RoomSide& side) {
  Peer& p = *peers[peer];
  if (p.side != &side) return;
  // Only a side that had got in counts as a change of members; a join that failed does not excuse
  // a missing chat line.
  if (p.sidejoined) MembershipChanged(side.RoomId());
  Note(peer, "left room " + std::to_string(side.RoomId()));
  p.side = nullptr;
  p.sidejoined = false;
  p.detachedsince = 0;
  // The user still wants the room and tries again after 2 to 15 seconds.
  p.nextroom = now + rng.Between(2000, 15000);
}

void World::OnChatLine(int peer, RoomSide&, const wxString& line) {
  // Lines are "p<sender>: L<number>"; the number picks the line.
  const int at = line.Find(wxS(": L"));
  if (at == wxNOT_FOUND) return;
  unsigned long n = 0;
  if (!line.Mid(at + 3).ToULong(&n) || n >= lines.size()) return;
  ++lines[n].got[peer];
  Note(peer, "shows line L" + std::to_string(n));
}

// The world's time never goes back, so each list is sorted as it grows; AnyChange relies on that
// for its binary search.
void World::MembershipChanged(uint32_t roomid) { changes[roomid].push_back(now); }

bool World::AnyChange(uint32_t roomid, long long from, long long to) const {
  auto it = changes.find(roomid);
  if (it == changes.end()) return false;
  // The first change at or after `from` decides, both ends included. With changes at 1000 and
  // 9000, the span from 2000 to 8000 finds 9000 and holds none.
  auto first = std::lower_bound(it->second.begin(), it->second.end(), from);
  return first != it->second.end() && *first <= to;
}

// --- peers come and go ----------------------------------------------------------------

int World::MakePeer(int wantroom) {
  // The index is the peer's place in `peers`, from which nothing is ever removed. Events, lines
  // and hash entries can therefore keep naming a peer by its index after it has quit. The engine
  // itself is made later, in Arrive.
  const int index = static_cast<int>(peers.size());
  auto p = std::make_unique<Peer>();
  p->index = index;
  // Numeric addresses only: a name would be looked up.
  p->addr = Endpoint{0x0A000000u + uint32_t(index) + 1, parlivox::kFirstPort};
  p->wxaddr.Hostname(DottedIP(p->addr.ip));
  p->wxaddr.Service(p->addr.port);
  // The first peer is the one everybody is told of: it can be reached.
  p->nat = index > 0 && rng.Percent(opt.nat);
  p->group = static_cast<int>(rng.Between(0, 1));
  p->wantroom = wantroom;
  p->speaker = wantroom >= 0 && rng.Percent(25);
  // Identities are read off each program's clock; clocks differ between machines.
  // Ids must not collide here, or two simulated users would be one to the protocol.
  p->offset = 1700000000000LL + rng.Between(0, 1LL << 32);
  p->transport = std::make_shared<Peer::PeerTransport>(this, index);
  // The offset is spread over 2^32 ms, about 50 days, so the low 32 bits of this clock, which
  // KeepInRoom takes as a new room's id, can have any value.
  p->clock = std::make_unique<Peer::PeerClock>(this, p->offset);
  p->observer = std::make_unique<Peer::PeerObserver>(this, index);
  // Known from now on, before the peer has arrived; until it has an engine, what reaches it is
  // dropped on delivery.
  byip[p->addr.ip] = index;
  peers.push_back(std::move(p));
  ++result.peersmade;
  return index;
}

void World::Arrive(int index) {
  Peer& p = *peers[index];
  // The engine draws from the world's own generator, so its choices follow from the seed like all
  // others. An extra draw anywhere shifts every later one and changes the trace.
  p.net = std::make_unique<Network>(p.transport, *p.clock, rng);
  p.net->DrawSessionNumbersFromSeams();
  while (byid.count(p.net->me->id)) ++p.net->me->id;
  // Entered once the loop above has stepped past the ids of peers now present, so that one id
  // leads to one peer.
  byid[p.net->me->id] = index;
  p.net->me->name = wxString::Format(wxS("p%d"), index);
  p.net->me->listeningport = parlivox::kFirstPort;
  p.net->SetObserver(p.observer.get());
  p.arrived = now;
  p.nextjoin = now;
  p.nextroom = now + rng.Between(3000, 20000);
  p.nextline = now + rng.Between(10000, 40000);
  p.nextspeech = now + rng.Between(10000, 60000);
  Note(index, std::string("arrives") + (p.nat ? " (behind NAT)" : ""));
  trace.Add64(0xA000000000000000ull | uint64_t(index));
  // The first tick falls at a random point of the housekeeping period, so that the peers do not
  // all work in the same millisecond. Each tick queues the next.
  Push(Event{now + rng.Between(0, parlivox::kHousekeepingMs - 1), 0, kTick, index, 0, {}, {}});
}

void World::Quit(Peer& p, bool goodbye) {
  Note(p.index, goodbye ? "closes the program" : "dies");
  trace.Add64((goodbye ? 0xB000000000000000ull : 0xC000000000000000ull) | uint64_t(p.index));
  if (p.side && p.sidejoined) MembershipChanged(p.side->RoomId());
  // The farewells must go out while the peer still counts as live, since Route drops what any
  // other peer sends. A peer that dies sends none, and the rest have to notice its silence.
  if (goodbye) p.net->Leave();
  p.side = nullptr;
  p.state = Peer::State::Gone;
  // Needs the id, so it comes before the engine is freed.
  byid.erase(p.net->me->id);
  // The observers are taken off first: what the engine and its rooms would report while they are
  // torn down is no act of the user.
  p.net->SetObserver(nullptr);
  for (const auto& side : p.net->RoomSides()) side->SetObserver(nullptr);
  p.net.reset();
  p.asked.clear();
  // Someone new comes in their place, and wants what they wanted.
  const int next = MakePeer(p.wantroom);
  // The newcomer has a new index, address and clock, so nobody can take it for the one who left.
  Push(Event{now + rng.Between(1000, 10000), 0, kArrive, next, 0, {}, {}});
}

// Every fitting peer has the same chance. When none fits, the answer is -1 and nothing is drawn.
int World::PickLive(bool (*fit)(const Peer&)) {
  std::vector<int> fitting;
  for (const auto& p : peers)
    if (p->state == Peer::State::Live && p->net && fit(*p)) fitting.push_back(p->index);
  if (fitting.empty()) return -1;
  return fitting[rng.Below(static_cast<uint32_t>(fitting.size()))];
}

// --- what each user does --------------------------------------------------------------

void World::Tick(Peer& p) {
  // The engine goes first, so that the user's decisions below rest on its state after the
  // housekeeping.
  p.net->Tick();
  KeepJoined(p);
  KeepInRoom(p);
  if (!quiet && p.side && p.sidejoined && p.side->connected && now >= p.nextline) Type(p);
  if (!quiet && p.speaker && p.side && p.sidejoined && now >= p.nextspeech) {
    p.nextspeech = now + rng.Between(20000, 90000);
    // Queues only the first frame; Speak queues each following one itself.
    Push(Event{now, 0, kVoice, p.index, 0, {}, {}});
  }
}

// Like the headless node: join through someone (typed in by the user) until joined,
// waiting longer after each attempt that fails.
void World::KeepJoined(Peer& p) {
  Network& n = *p.net;
  // A peer that others joined is in their network already: its user does not press
  // Connect as well (that join could close a circle through them).
  if (n.connected || !n.me->directpeers.empty()) {
    p.backoff = 5000;
    return;
  }
  // While a join is open or the engine mends its links by itself, a second join by the user could
  // link the peer twice.
  if (!n.pendingjoins.empty() || n.repairing || now < p.nextjoin) return;
  const int self = p.index;
  std::vector<int> known;
  for (const auto& q : peers)
    // Users are told the address of someone in the network (the first peer started it).
    if (q->state == Peer::State::Live && q->net && q->index != self &&
        (q->index == 0 || q->net->connected || !q->net->me->directpeers.empty()) && (!q->nat || rng.Percent(10)))
      known.push_back(q->index);
  if (known.empty()) return;
  const Peer& target = *peers[known[rng.Below(static_cast<uint32_t>(known.size()))]];
  Note(self, "joins the network through p" + std::to_string(target.index));
  trace.Add64(0xD000000000000000ull | (uint64_t(self) << 20) | uint64_t(target.index));
  n.typedaddress = target.wxaddr;
  n.JoinNetwork(target.wxaddr);
  // The pause is taken before it is doubled. After a time in the network, failed attempts are
  // followed by waits of 5, 10, 20, 40 and then 60 seconds each.
  p.nextjoin = now + p.backoff;
  p.backoff = std::min(p.backoff * 2, 60000);
}

void World::KeepInRoom(Peer& p) {
  Network& n = *p.net;
  // With a room side in hand there is nothing to start, only two waits to watch: for a new link
  // into the room, and for the join to end.
  if (p.side) {
    // A member that hangs below no one waits for the room's new owner, or rejoins.
    if (p.sidejoined && !p.side->connected) {
      // Zero means that the member is not waiting, so only the first tick without a link sets the
      // start.
      if (!p.detachedsince) p.detachedsince = now;
      if (now - p.detachedsince > kWaitLimitMs) {
        Fail("a member waits for ever to be linked into its room again", {p.index});
        // Starting the wait anew keeps the next tick from reporting it again; another report needs
        // a full limit more.
        p.detachedsince = now;
      }
    } else {
      p.detachedsince = 0;
    }
    if (!p.sidejoined && now - p.sidesince > kJoinLimitMs) {
      Fail("a room join neither went through nor ended in an error", {p.index});
      p.sidesince = now;
    }
    return;
  }
  if (p.wantroom < 0 || now < p.nextroom || !n.connected || n.joiningroom) return;
  // A join begun this late could still be open when the final checks look, and its datagrams would
  // count as traffic that does not settle.
  if (quiet && now >= endat - kQuietWindowMs) return;
  // Set before the outcome is known, so that each of the early returns below also waits 3 to 15
  // seconds before the next try.
  p.nextroom = now + rng.Between(3000, 15000);
  WorkRoom& wr = workrooms[p.wantroom];
  // Is the room alive anywhere? (What a user would see: someone is in it.)
  bool alive = false;
  // Asks the simulated peers themselves and not this engine's directory, which may lag behind.
  // Someone whose join is still open does not keep the room alive.
  if (wr.id)
    for (const auto& q : peers)
      if (q->state == Peer::State::Live && q->side && q->sidejoined && q->side->RoomId() == wr.id) alive = true;
  if (!alive) {
    // Made here, as the make-a-room dialog does.
    if (n.me->noconfig && !n.me->daddy) return;
    auto room = std::make_shared<Room>();
    room->id = static_cast<uint32_t>(p.clock->Now());
    room->name = wr.name;
    // On a refusal nothing has been stored yet, and the work room keeps its old id.
    if (!n.MakeRoom(room.get())) return;
    n.rooms.AddRoom(room);
    // From here on the others who want this room look for the new id. A room that died is replaced
    // by one with another id, not revived.
    wr.id = room->id;
    RoomSide* side = n.NewRoomSide(room);
    n.currentrooms.push_back(side);
    // Must be set before Joined is called: OnRoomJoined ignores a side that is not the peer's own,
    // and the peer would never count as a member.
    p.side = side;
    p.sidesince = now;
    Note(p.index, "makes room " + std::to_string(room->id));
    trace.Add64(0xE000000000000000ull | uint64_t(p.index));
    side->Joined();
    return;
  }
  // Picked in the room list, as the user would.
  RoomPtr room = n.rooms.Find(wr.id);
  // This engine's directory may not have heard of the room yet; the user looks again at the next
  // try.
  if (!room) return;
  RoomSide* side = n.NewRoomSide(room);
  // Set before the join starts, so that a report from this side is accepted however early it
  // comes.
  p.side = side;
  p.sidesince = now;
  p.sidejoined = false;
  Note(p.index, "joins room " + std::to_string(room->id) + " at " + Utf8(room->host));
  trace.Add64(0xF000000000000000ull | uint64_t(p.index));
  wxIPV4address address;
  SetAddress(address, room->host, room->port);
  n.JoinRoom(address, side);
}

void World::Type(Peer& p) {
  p.nextline = now + rng.Between(10000, 40000);
  const uint32_t roomid = p.side->RoomId();
  Line line;
  line.roomid = roomid;
  line.sender = p.index;
  line.t = now;
  // The members of this moment are the ones who should see the line; whoever joins later is not
  // expected to.
  for (const auto& q : peers)
    if (q->index != p.index && q->state == Peer::State::Live && q->side && q->sidejoined &&
        q->side->RoomId() == roomid)
      line.expected.push_back(q->index);
  const int number = static_cast<int>(lines.size());
  // Stored before it is sent: OnChatLine ignores numbers beyond the list, and a line shown at once
  // would go uncounted.
  lines.push_back(std::move(line));
  ++result.lines;
  trace.Add64(0x9000000000000000ull | uint64_t(number));
  Note(p.index, "types line L" + std::to_string(number));
  p.side->SendText(wxString::Format(wxS("L%d"), number));
  Push(Event{now + kLineMarginMs, 0, kCheckLine, p.index, number, {}, {}});
}

// One voice frame of a short speech, sent to the room's links as the sound side does.
void World::Speak(Peer& p, int frame) {
  // Returning here also ends the speech, because the next frame is queued only at the end.
  if (!p.side || !p.sidejoined || !p.side->connected || p.side->Left()) return;
  // Head, speaker's id with the low byte first, length, and 20 bytes of sound: 26 in all. The
  // sound is a pattern that shifts with the frame number, so successive frames differ.
  unsigned char msg[1 + 4 + 1 + 20];
  const uint32_t id = p.side->me->id;
  msg[0] = P_VOICE;
  for (int i = 0; i < 4; ++i) msg[1 + i] = static_cast<unsigned char>(id >> (8 * i));
  msg[5] = 20;
  for (int i = 0; i < 20; ++i) msg[6 + i] = static_cast<unsigned char>(frame + i);
  const auto targets = p.side->VoiceTargets();
  if (!targets.empty()) p.transport->SendMany(targets.data(), static_cast<unsigned>(targets.size()), msg, sizeof msg);
  // Frames 0 to 24, one every 20 ms, make half a second of speech.
  if (frame + 1 < 25) Push(Event{now + 20, 0, kVoice, p.index, frame + 1, {}, {}});
}

bool Member(const Peer& p) { return p.side && p.sidejoined && !p.side->Left(); }
bool Anyone(const Peer&) { return true; }
// Goes by the member's own record of the room, so during a handover there may be no owner, or more
// than one.
bool Owner(const Peer& p) { return Member(p) && p.side->me->id == p.side->room->userid; }

void World::Churn() {
  // One draw from 0 to 99.99 picks among three acts. With closes at 30 and quits at 20, values
  // below 30 close a room window, those below 50 quit with a farewell, and the rest die without
  // one.
  const double pick = static_cast<double>(rng.Between(0, 9999)) / 100.0;
  if (pick < opt.closes) {
    // Someone closes only a room window; half the time it is the room's owner.
    int who = rng.Percent(50) ? PickLive(Owner) : -1;
    // Also the way out when an owner was wanted and no room has one.
    if (who < 0) who = PickLive(Member);
    if (who < 0) return;
    Peer& p = *peers[who];
    Note(who, "closes its room window");
    trace.Add64(0x8000000000000000ull | uint64_t(who));
    // The peer's side is not cleared here; OnRoomClosed does that when the engine reports it.
    p.side->Leave();
    return;
  }
  const int who = PickLive(Anyone);
  if (who < 0) return;
  Quit(*peers[who], pick < opt.closes + opt.quits);
}

// --- the run --------------------------------------------------------------------------

Result World::Run() {
  // Ten minutes with 120 seconds to settle give 600000 and 720000: disturbances stop at the first,
  // and the final checks are made at the second.
  quietat = static_cast<long long>(opt.minutes * 60000);
  endat = quietat + opt.settleseconds * 1000LL;
  // Who wants which room: the first `members` peers, spread over the rooms.
  for (int i = 0; i < opt.peers; ++i) {
    // Five members in two rooms want rooms 0, 1, 0, 1 and 0; the peers after them want none.
    const int index = MakePeer(i < opt.members ? i % opt.rooms : -1);
    // Arrivals are spread over the first minute (or less for a few peers).
    const long long at = index == 0 ? 0 : rng.Between(100, std::min<long long>(60000, 500LL * opt.peers));
    // The first peer arrives at time 0, so that the others find someone to join. Ten peers arrive
    // within 5 seconds, 120 or more within the full minute.
    Push(Event{at, 0, kArrive, index, 0, {}, {}});
  }
  if (opt.churn > 0) Push(Event{static_cast<long long>(opt.churn * 1000) + 60000, 0, kChurn, 0, 0, {}, {}});
  for (int k = 0; k < opt.partitions; ++k) {
    // Each cut lies in the middle of its equal share of the time after the first minute. Two cuts
    // in ten minutes come at 195 s and 465 s.
    const long long at = 60000 + (quietat - 60000) * (2 * k + 1) / (2 * opt.partitions);
    Push(Event{at, 0, kCutStart, 0, 0, {}, {}});
  }
  Push(Event{quietat, 0, kQuiet, 0, 0, {}, {}});

  while (!queue.empty()) {
    std::pop_heap(queue.begin(), queue.end(), Later());
    // Taken out of the queue before it is handled, because the handlers push new events and may
    // move the queue's storage.
    Event e = std::move(queue.back());
    queue.pop_back();
    // Ticks queue their successors without end, so it is this test that ends a run, not an empty
    // queue.
    if (e.t > endat || storm) break;
    // Shows the state before the first event at or after the chosen time, then switches itself
    // off.
    if (opt.snapshotat >= 0 && e.t >= static_cast<long long>(opt.snapshotat * 1000)) {
      std::printf("--- at %s s:\n", Ms(e.t).c_str());
      for (const auto& p : peers)
        if (p->state == Peer::State::Live && p->net) std::printf("p%d: %s\n", p->index, State(p->index).c_str());
      opt.snapshotat = -1;
    }
    now = e.t;
    ++result.events;
    if (opt.progress) {
      // The lower bound of 1 avoids a division by zero in a run of no length.
      const long long percent = now * 100 / std::max<long long>(endat, 1);
      if (percent != lastpercent) {
        lastpercent = percent;
        char bar[51];
        for (int i = 0; i < 50; ++i) bar[i] = i < percent / 2 ? '#' : '.';
        bar[50] = 0;
        std::fprintf(stderr, "\r[%s] %3lld%%", bar, percent);
      }
    }
    switch (e.kind) {
      case kDeliver: {
        Peer& p = *peers[e.peer];
        // The peer may have quit while the datagram was under way, or may not have arrived yet.
        if (p.state != Peer::State::Live || !p.net) break;
        if (p.nat && !p.asked.count(e.from.Key())) break;
        ++result.delivered;
        // The extra constant keeps a delivery from entering the hash with the same value as a
        // sending by that peer in the same millisecond.
        trace.Add64(uint64_t(now) ^ (uint64_t(e.peer) << 40) ^ 0x5555);
        const auto src = byip.find(e.from.ip);
        if (opt.replay && e.bytes.size() >= 3 && src != byip.end() && e.bytes[2] != 2 && e.bytes[2] != 3) {
          // A live peer by its name, any other id as a number.
          auto who = [this](uint32_t id) {
            auto q = byid.find(id);
            return q == byid.end() ? std::to_string(id) : "p" + std::to_string(q->second);
          };
          // The first field after the head starts at offset 3, so one 32-bit id needs 7 bytes and
          // two need 11; shorter datagrams are noted without it.
          std::string about;
          if (e.bytes.size() >= 7 && e.bytes[2] >= 4 && e.bytes[2] <= 9 && e.bytes[2] != 6 && e.bytes[2] != 7)
            about = " about " + who(Le32At(e.bytes, 3));
          else if (e.bytes.size() >= 11 && e.bytes[2] == 26)  // a room and its owner
            about = " about " + std::to_string(Le32At(e.bytes, 3)) + " of " + who(Le32At(e.bytes, 7));
          Note(e.peer, "gets head " + std::to_string(e.bytes[2]) + " on " + std::to_string(e.bytes[0] | e.bytes[1] << 8) +
                           " from p" + std::to_string(src->second) + about);
        }
        p.net->OnDatagram(src != byip.end() ? peers[src->second]->wxaddr : wxIPV4address(), e.bytes.data(),
                          static_cast<unsigned>(e.bytes.size()));
        break;
      }
      case kTick: {
        Peer& p = *peers[e.peer];
        // A peer that has quit queues no further tick, which ends its chain.
        if (p.state != Peer::State::Live || !p.net) break;
        Tick(p);
        Push(Event{now + parlivox::kHousekeepingMs, 0, kTick, e.peer, 0, {}, {}});
        break;
      }
      case kArrive: Arrive(e.peer); break;
      case kChurn:
        if (quiet) break;
        Churn();
        Push(Event{now + static_cast<long long>(opt.churn * 1000), 0, kChurn, 0, 0, {}, {}});
        break;
      case kCutStart:
        if (quiet) break;
        cut = true;
        // The sides are drawn afresh for each cut, so successive cuts part different peers.
        for (auto& p : peers) p->group = static_cast<int>(rng.Between(0, 1));
        trace.Add64(0x7000000000000000ull);
        Push(Event{now + 20000, 0, kCutEnd, 0, 0, {}, {}});
        break;
      case kCutEnd:
        cut = false;
        // Kept for CheckLine, which does not demand lines typed too soon after a cut.
        lastcut = now;
        trace.Add64(0x7100000000000000ull);
        break;
      case kVoice: {
        Peer& p = *peers[e.peer];
        if (p.state == Peer::State::Live && p.net) Speak(p, e.arg);
        break;
      }
      case kCheckLine: CheckLine(e.arg); break;
      case kQuiet:
        // From now on there is no churn, no cut, no new line and no new speech. Joins and repairs
        // go on, which is what the settling time is for.
        quiet = true;
        break;
    }
    if (opt.replay && now / 50 != lastwatch) {
      lastwatch = now / 50;
      WatchRoomCircles();
    }
    // Made after the first event of each new span of 5 seconds, so the checks need no events of
    // their own.
    if (now / 5000 != lastcheck) {
      lastcheck = now / 5000;
      CheckWhileRunning();
    }
  }
  // Violations found by the final checks carry the end of the run as their time.
  now = endat;
  if (opt.progress) std::fprintf(stderr, "\r%60s\r", "");
  // A storm breaks the run off in the middle, where links may rightly be half made; the final
  // checks would report noise.
  if (!storm) CheckAtEnd();
  result.trace = trace.Value();
  return result;
}

// --- invariants -----------------------------------------------------------------------

void World::CheckWhileRunning() {
  for (const auto& p : peers) {
    if (p->state != Peer::State::Live || !p->net) continue;
    // A join stays overdue from one check to the next; the set of peer and join number lets it be
    // reported once.
    for (const Network::PendingJoin& j : p->net->pendingjoins)
      if (now - j.started > kJoinLimitMs && stuckjoins.insert({p->index, j.number}).second)
        Fail("a network join neither went through nor ended in an error", {p->index});
  }
}

// A line reaches every member it was typed to exactly once, when no member came or
// went around it; with loss on the links it may be missing, but never doubled.
void World::CheckLine(int number) {
  Line& line = lines[number];
  // Tested before all the exceptions below: neither loss nor a change of members excuses a line
  // shown twice.
  for (auto& [peer, times] : line.got)
    if (times > 1) Fail("a chat line was shown " + std::to_string(times) + " times (L" + std::to_string(number) + ")",
                        {peer, line.sender});
  // A line is not demanded if a cut is on now, or if one ended after the line was typed or less
  // than the margin before it.
  const bool cutnear = cut || (lastcut >= 0 && lastcut >= line.t - kLineMarginMs);
  if (opt.loss > 0 || cutnear || AnyChange(line.roomid, line.t - kLineMarginMs, line.t + kLineMarginMs)) return;
  ++result.lineschecked;
  for (int peer : line.expected) {
    const Peer& p = *peers[peer];
    // Whoever quit or went to another room since then can no longer be asked for the line.
    if (p.state != Peer::State::Live || !p.side || p.side->RoomId() != line.roomid) continue;
    if (!line.got.count(peer))
      Fail("a chat line never reached a member (L" + std::to_string(number) + ")", {peer, line.sender});
  }
  line.got.clear();
}

void World::CheckAtEnd() {
  CheckWhileRunning();
  CheckNetwork();
  CheckRooms();
  std::set<uint32_t> rooms;
  for (const auto& p : peers)
    if (p->state == Peer::State::Live && p->side && p->sidejoined) rooms.insert(p->side->RoomId());
  // What each link may cost per second at rest: one datagram per silence period, and one per
  // repeat period for each living room. More rooms therefore allow more traffic.
  const double perlink = 1000.0 / parlivox::kSilentPeerMs + rooms.size() * 1000.0 / parlivox::kRoomRepeatMs;
  for (const auto& p : peers) {
    if (p->state != Peer::State::Live || !p->net) continue;
    const double rate = p->sentquiet * 1000.0 / kQuietWindowMs;
    // The allowance has a fixed part and one for each direct peer, so a peer with many neighbours
    // is not blamed for keeping in touch with them.
    if (rate > kQuietRate + perlink * p->net->me->directpeers.size())
      Fail("traffic does not settle: " + std::to_string(static_cast<int>(rate)) + " datagrams per second", {p->index});
  }
}

// One network: the links of the live peers are mutual, lead to live peers only, and
// make one tree.
void World::CheckNetwork() {
  std::vector<int> live;
  for (const auto& p : peers)
    if (p->state == Peer::State::Live && p->net) live.push_back(p->index);
  std::map<int, std::set<int>> links;
  for (int i : live) {
    for (const UserPtr& u : peers[i]->net->me->directpeers) {
      auto q = byid.find(u->id);
      // Such a link has no peer to lead to, so it is reported and left out of the graph that the
      // tests below use.
      if (q == byid.end()) {
        Fail("a network link to a peer that is gone", {i});
        continue;
      }
      links[i].insert(q->second);
    }
  }
  size_t edges = 0;
  for (int i : live)
    for (int j : links[i]) {
      // A mutual link is seen from both ends and counted at the one with the smaller index. A
      // one-way link is reported by the peer that holds it.
      if (!links[j].count(i)) Fail("a one-way network link", {i, j});
      else if (i < j) ++edges;
    }
  // Components over mutual links.
  std::map<int, int> comp;
  int comps = 0;
  std::vector<int> firsts;
  for (int i : live) {
    if (comp.count(i)) continue;
    firsts.push_back(i);
    std::vector<int> stack{i};
    comp[i] = comps;
    while (!stack.empty()) {
      int a = stack.back();
      stack.pop_back();
      // Follows a link only if the other end has it too, so peers joined by a one-way link alone
      // count as separate parts.
      for (int b : links[a])
        if (links[b].count(a) && !comp.count(b)) {
          comp[b] = comps;
          stack.push_back(b);
        }
    }
    ++comps;
  }
  if (comps > 1) {
    // Names everyone outside part 0, the part of the live peer with the lowest index.
    std::vector<int> who;
    for (int i : live)
      if (comp[i] != 0) who.push_back(i);
    Fail("the network is split in " + std::to_string(comps) + " parts", who);
  }
  // Without circles, the links number the peers less the parts: six peers in two parts have four.
  // A fifth link must close a circle, and this holds whether or not the network is split.
  if (!live.empty() && edges != live.size() - static_cast<size_t>(comps)) {
    // OnCircles needs links that both ends hold, so one-way links are left out.
    std::map<int, std::set<int>> mutual;
    for (int i : live)
      for (int j : links[i])
        if (links[j].count(i)) mutual[i].insert(j);
    Fail("the network has a circle", OnCircles(mutual));
  }
}

void World::WatchRoomCircles() {
  // Only takes notes for the replay and reports no violation, since a circle may come and go while
  // links are being remade.
  std::map<uint32_t, std::vector<int>> byroom;
  for (const auto& p : peers)
    if (p->state == Peer::State::Live && p->side && !p->side->Left()) byroom[p->side->RoomId()].push_back(p->index);
  for (auto& [id, members] : byroom) {
    // Mutual links only: a link being made is one-way for a moment.
    std::map<int, std::set<int>> links;
    for (int i : members)
      for (const UserPtr& u : peers[i]->side->me->directpeers) {
        auto q = byid.find(u->id);
        if (q != byid.end()) links[i].insert(q->second);
      }
    for (int i : members) {
      // This text hides the world's time of the same name inside the loop; Note still stamps it
      // with the time.
      std::string now = "room links:";
      for (const UserPtr& u : peers[i]->side->me->directpeers) {
        auto q = byid.find(u->id);
        now += q == byid.end() ? " ?" : " p" + std::to_string(q->second);
      }
      if (!peers[i]->side->connected) now += " (not connected)";
      // Noted only when it differs from the last look, or the same links would fill the replay
      // every 50 ms.
      if (roomlinksseen[i] != now) Note(i, now);
      roomlinksseen[i] = now;
    }
    std::map<int, std::set<int>> both;
    for (auto& [i, l] : links)
      for (int j : l)
        if (links[j].count(i)) both[i].insert(j);
    const std::vector<int> circle = OnCircles(both);
    if (circle.empty()) continue;
    std::string ring;
    for (int i : circle) ring += " p" + std::to_string(i);
    // The room and its ring of peers form the key, so a circle that lasts is noted once.
    if (circlesseen.insert(std::to_string(id) + ring).second) Note(circle.front(), "room circle:" + ring);
  }
}

void World::CheckRooms() {
  std::set<uint32_t> roomids;
  for (const auto& p : peers)
    if (p->state == Peer::State::Live && p->side && p->sidejoined) roomids.insert(p->side->RoomId());
  for (uint32_t id : roomids) {
    std::vector<int> members;
    std::set<uint32_t> ids;
    for (const auto& p : peers)
      if (p->state == Peer::State::Live && p->side && p->sidejoined && p->side->RoomId() == id) {
        members.push_back(p->index);
        ids.insert(p->side->me->id);
      }
    const std::string name = "room " + std::to_string(id) + ": ";
    std::vector<int> owners, waiting;
    for (int i : members) {
      RoomSide& s = *peers[i]->side;
      if (s.me->id == s.room->userid) owners.push_back(i);
      if (!s.connected) waiting.push_back(i);
    }
    // With no owner all the members are named, with several just those who claim the room.
    if (owners.size() != 1) Fail(name + std::to_string(owners.size()) + " owners", owners.empty() ? members : owners);
    if (!waiting.empty()) Fail(name + "members not linked into the room", waiting);
    // Every member lists exactly the members.
    for (int i : members) {
      std::set<uint32_t> listed;
      for (const UserPtr& u : peers[i]->side->Members()) listed.insert(u->id);
      // Compared as sets, so order does not matter. If the members are 1, 2 and 3 and a list has
      // 1, 2 and 4, one is extra and one is missing.
      if (listed != ids) {
        std::vector<int> who{i};
        int missing = 0, extra = 0;
        for (uint32_t x : listed)
          if (!ids.count(x)) {
            ++extra;
            auto q = byid.find(x);
            // An extra entry may belong to a peer that is gone, which then has no index to name.
            if (q != byid.end()) who.push_back(q->second);
          }
        for (uint32_t x : ids)
          if (!listed.count(x)) {
            ++missing;
            who.push_back(byid.at(x));
          }
        Fail(name + "p" + std::to_string(i) + " lists " + std::to_string(extra) + " who are not in and misses " +
                 std::to_string(missing) + " who are",
             who);
      }
    }
    // Room links: mutual, among members, one tree.
    std::map<int, std::set<int>> links;
    size_t edges = 0;
    for (int i : members)
      for (const UserPtr& u : peers[i]->side->me->directpeers) {
        auto q = byid.find(u->id);
        if (q == byid.end() || !ids.count(u->id)) {
          Fail(name + "a room link to a member who is not in the room", {i});
          continue;
        }
        links[i].insert(q->second);
      }
    for (int i : members)
      for (int j : links[i]) {
        if (!links[j].count(i)) Fail(name + "a one-way room link", {i, j});
        else if (i < j) ++edges;
      }
    // One tree over five members has four links. Fewer mean that the room is split, more that it
    // has a circle.
    if (!members.empty() && edges != members.size() - 1)
      Fail(name + std::to_string(edges) + " room links for " + std::to_string(members.size()) + " members", members);
    // Every peer's directory names the room's owner.
    if (owners.size() == 1) {
      const uint32_t owner = peers[owners[0]]->net->me->id;
      std::vector<int> stale, unlisted;
      for (const auto& p : peers) {
        // A peer outside the network hears no news of rooms, so its directory is not judged.
        if (p->state != Peer::State::Live || !p->net || !p->net->connected) continue;
        RoomPtr entry = p->net->rooms.Find(id);
        if (!entry) unlisted.push_back(p->index);
        else if (entry->userid != owner) stale.push_back(p->index);
      }
      if (!stale.empty()) Fail(name + "directories name an owner who is not the owner", stale);
      if (!unlisted.empty()) Fail(name + "directories do not list the room", unlisted);
    }
  }
}

}  // namespace sim
