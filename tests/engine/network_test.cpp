// Network engines in one process, joined by an in-memory wire that can lose datagrams,
// with a clock the test moves by hand.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/network.h"
#include "net/wire.h"

namespace {

using parlivox::Endpoint;

struct ManualClock : parlivox::Clock {
  long long now = 5'000'000;
  long long Now() override { return now; }
};

struct Datagram {
  Endpoint from, to;
  std::string bytes;
  int Head() const { return bytes.size() > 2 ? static_cast<unsigned char>(bytes[2]) : -1; }
};

class Engine;

// Carries datagrams between the engines in order; `lose` may drop any of them.
struct Wire {
  std::deque<Datagram> queue;
  std::map<uint32_t, Engine*> at;  // by address (one port each)
  std::function<bool(const Datagram&)> lose = [](const Datagram&) { return false; };
  std::vector<Datagram> delivered;
  void Run();
};

struct Port : parlivox::Transport {
  Port(Wire& w, Endpoint e) : wire(w), self(e) {}
  void Send(const Endpoint& to, const unsigned char* datagram, unsigned n) override {
    wire.queue.push_back({self, to, std::string(reinterpret_cast<const char*>(datagram), n)});
  }
  Wire& wire;
  Endpoint self;
};

class Engine : public Network, public Observer {
 public:
  Engine(Wire& wire, ManualClock& clock, Endpoint self, uint32_t seed)
      : Network(std::make_shared<Port>(wire, self), clock, random_), self_(self), random_(seed) {
    wire.at[self.ip] = this;
    me->listeningport = self.port;
    DrawSessionNumbersFromSeams();  // the seed fixes the whole run
    SetObserver(this);
  }
  void OnLog(const wxString& text) override { log += text.utf8_string() + "\n"; }
  void OnOutOfDate(const wxString& text) override { outofdate.push_back(text.utf8_string()); }
  std::vector<std::string> outofdate;
  wxIPV4address Address() const {
    wxIPV4address a;
    a.Hostname(Dotted(self_));
    a.Service(self_.port);
    return a;
  }
  static wxString Dotted(const Endpoint& e) {
    return wxString::Format("%u.%u.%u.%u", e.ip >> 24, (e.ip >> 16) & 255, (e.ip >> 8) & 255, e.ip & 255);
  }
  bool Has(const std::string& line) const { return log.find(line + "\n") != std::string::npos; }
  std::string log;

 private:
  Endpoint self_;
  parlivox::SeededRandom random_;
};

void Wire::Run() {
  for (int guard = 0; !queue.empty() && guard < 10000; ++guard) {
    Datagram d = queue.front();
    queue.pop_front();
    if (lose(d)) continue;
    auto it = at.find(d.to.ip);
    if (it == at.end()) continue;
    delivered.push_back(d);
    wxIPV4address from;
    from.Hostname(Engine::Dotted(d.from));
    from.Service(d.from.port);
    it->second->OnDatagram(from, reinterpret_cast<const unsigned char*>(d.bytes.data()),
                           static_cast<unsigned>(d.bytes.size()));
  }
}

struct EngineTest : ::testing::Test {
  Wire wire;
  ManualClock clock;
  // Identities come from the clock: each engine is made a millisecond after the last.
  std::unique_ptr<Engine> Make(uint8_t host) {
    clock.now += 1;
    return std::make_unique<Engine>(wire, clock, Endpoint{0x0A000000u | host, 3918}, host);
  }
  void Advance(long long ms, std::initializer_list<Engine*> engines) {
    for (long long t = 0; t < ms; t += parlivox::kHousekeepingMs) {
      clock.now += parlivox::kHousekeepingMs;
      for (Engine* e : engines) e->Tick();
      wire.Run();
    }
  }
};

TEST_F(EngineTest, ALostJoinRequestIsSentAgainAndTheTwoBecomeNeighbours) {
  auto a = Make(1), b = Make(2);
  int dropped = 0;
  wire.lose = [&](const Datagram& d) { return d.Head() == PREQ_JOIN_NETWORK && dropped++ == 0; };
  a->JoinNetwork(b->Address());
  wire.Run();
  EXPECT_TRUE(b->me->directpeers.empty());
  EXPECT_FALSE(a->connected);

  Advance(parlivox::kResendMs, {a.get(), b.get()});
  EXPECT_EQ(dropped, 2);  // the first was lost, the second went through
  ASSERT_TRUE(a->connected);
  ASSERT_EQ(a->me->directpeers.size(), 1u);
  ASSERT_EQ(b->me->directpeers.size(), 1u);
  EXPECT_EQ(a->me->directpeers.front()->id, b->me->id);
  EXPECT_EQ(b->me->directpeers.front()->id, a->me->id);
  EXPECT_TRUE(a->Has("Notification: Direct peer request accepted."));
  EXPECT_TRUE(b->Has("Accepted PREQ_JOIN_NETWORK request."));
  // Each learned the address the other sees it at.
  EXPECT_EQ(a->me->host, wxString("10.0.0.1"));
  EXPECT_EQ(b->me->host, wxString("10.0.0.2"));
}

TEST_F(EngineTest, AJoinWithNoAnswerIsSentAgainBackingOffThenGivenUp) {
  auto a = Make(1), b = Make(2);
  int requests = 0;
  wire.lose = [&](const Datagram& d) {
    requests += d.Head() == PREQ_JOIN_NETWORK;
    return d.to.ip == 0x0A000002u;
  };
  a->JoinNetwork(b->Address());
  Advance(parlivox::kGiveUpMs + parlivox::kHousekeepingMs, {a.get(), b.get()});
  EXPECT_TRUE(a->Has("Error: No answer from 10.0.0.2:3918; the connection attempt is given up. Press Connect to "
                     "try again."));
  EXPECT_TRUE(a->pendingjoins.empty());
  EXPECT_FALSE(a->connected);
  // Sent again in between, and less often as time went on.
  EXPECT_GE(requests, 3);
  EXPECT_LT(requests, parlivox::kGiveUpMs / parlivox::kResendMs);
  // Nothing more goes out for it.
  const int before = requests;
  Advance(4 * parlivox::kResendMs, {a.get(), b.get()});
  EXPECT_EQ(requests, before);
}

// b is the root pair's partner of a; c joins b.
struct Chain {
  std::unique_ptr<Engine> a, b, c;
};

// a and c, linked to each other alone: the tree repaired once b is gone.
void ExpectOnlyLinkedToEachOther(const Engine& a, const Engine& c) {
  ASSERT_EQ(c.me->directpeers.size(), 1u);
  EXPECT_EQ(c.me->directpeers.front()->id, a.me->id);
  ASSERT_EQ(a.me->directpeers.size(), 1u);
  EXPECT_EQ(a.me->directpeers.front()->id, c.me->id);
}

class ChainTest : public EngineTest {
 protected:
  Chain MakeChain() {
    Chain n{Make(1), Make(2), Make(3)};
    n.b->JoinNetwork(n.a->Address());
    wire.Run();
    Advance(parlivox::kResendMs, {n.a.get(), n.b.get(), n.c.get()});
    n.c->JoinNetwork(n.b->Address());
    wire.Run();
    Advance(parlivox::kResendMs, {n.a.get(), n.b.get(), n.c.get()});
    EXPECT_EQ(n.b->me->directpeers.size(), 2u);
    EXPECT_TRUE(n.c->me->daddy);
    return n;
  }
};

TEST_F(ChainTest, LeavingTellsEveryNeighbourAndTheyRepairTheTree) {
  // When b leaves, c's parent is gone and c joins b's parent a.
  auto [a, b, c] = MakeChain();
  b->Leave();
  wire.at.erase(0x0A000002u);  // gone: nothing reaches it any more
  wire.Run();
  Advance(2 * parlivox::kResendMs, {a.get(), c.get()});
  EXPECT_TRUE(a->Has("Remote user has disconnected..."));
  EXPECT_TRUE(c->Has("Remote user has disconnected..."));
  EXPECT_TRUE(c->Has("Reconnecting..."));
  ExpectOnlyLinkedToEachOther(*a, *c);
}

TEST_F(ChainTest, APeerThatDiesIsNoticedAndTheTreeIsRepairedAroundIt) {
  // As above, but b dies: nothing is sent. Its neighbours find it silent, give it up as
  // if it had said goodbye, and c joins a.
  auto [a, b, c] = MakeChain();
  wire.at.erase(0x0A000002u);
  Advance(parlivox::kSilentPeerMs + parlivox::kGiveUpMs + 2 * parlivox::kResendMs, {a.get(), c.get()});
  EXPECT_TRUE(a->Has("Remote user has disconnected..."));
  EXPECT_TRUE(c->Has("Reconnecting..."));
  ExpectOnlyLinkedToEachOther(*a, *c);
  // And the two stay linked through a quiet spell.
  Advance(3 * parlivox::kSilentPeerMs, {a.get(), c.get()});
  EXPECT_EQ(a->me->directpeers.size(), 1u);
  EXPECT_EQ(c->me->directpeers.size(), 1u);
}

TEST_F(EngineTest, ARootPairCutApartLongEnoughToDropEachOtherIsOneNetworkAgainAfterTheCut) {
  // a and b are the root pair, each with a child. The link between them carries nothing
  // for long enough that each gives the other up; each stays the root of its half. Once
  // the cut heals, one of them hangs below the other again.
  auto a = Make(1), b = Make(2), c = Make(3), d = Make(4);
  std::initializer_list<Engine*> all = {a.get(), b.get(), c.get(), d.get()};
  b->JoinNetwork(a->Address());
  wire.Run();
  Advance(parlivox::kResendMs, all);
  c->JoinNetwork(a->Address());
  d->JoinNetwork(b->Address());
  wire.Run();
  Advance(parlivox::kResendMs, all);
  ASSERT_EQ(a->me->directpeers.size(), 2u);
  ASSERT_EQ(b->me->directpeers.size(), 2u);

  auto across = [](const Datagram& g) {
    return (g.from.ip == 0x0A000001u && g.to.ip == 0x0A000002u) || (g.from.ip == 0x0A000002u && g.to.ip == 0x0A000001u);
  };
  wire.lose = across;
  Advance(parlivox::kSilentPeerMs + parlivox::kGiveUpMs + parlivox::kResendMs, all);
  ASSERT_FALSE(a->me->FindDirectPeer(b->me->id));
  ASSERT_FALSE(b->me->FindDirectPeer(a->me->id));

  wire.lose = [](const Datagram&) { return false; };
  Advance(parlivox::kRepairRetryLongestMs + 2 * parlivox::kGiveUpMs, all);
  // One tree of four: three mutual links, a and b linked again.
  int links = 0;
  for (Engine* e : all) {
    for (const UserPtr& p : e->me->directpeers) {
      ++links;
      bool mutual = false;
      for (Engine* f : all)
        if (f->me->id == p->id) mutual = f->me->FindDirectPeer(e->me->id) != nullptr;
      EXPECT_TRUE(mutual) << e->me->id << " - " << p->id;
    }
  }
  EXPECT_EQ(links, 6);
  EXPECT_TRUE(a->me->FindDirectPeer(b->me->id));
  // And it stays so.
  Advance(3 * parlivox::kSilentPeerMs, all);
  EXPECT_TRUE(a->me->FindDirectPeer(b->me->id));
}

TEST_F(EngineTest, ARoomMadeAtOneEndIsListedAtTheOtherAndNewcomersHearOfIt) {
  auto a = Make(1), b = Make(2), c = Make(3);
  b->JoinNetwork(a->Address());
  c->JoinNetwork(b->Address());
  wire.Run();
  Advance(parlivox::kResendMs, {a.get(), b.get(), c.get()});
  ASSERT_EQ(b->me->directpeers.size(), 2u);

  Room room;
  room.name = "Lobby";
  ASSERT_TRUE(a->MakeRoom(&room));  // a was reached from outside: configured
  EXPECT_TRUE(a->Has("Notification: Making room in configured mode."));
  a->rooms.AddRoom(std::make_shared<Room>(room));
  wire.Run();
  for (Engine* e : {b.get(), c.get()}) {
    RoomPtr listed = e->rooms.Find(room.id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->userid, a->me->id);
    EXPECT_EQ(listed->host, wxString("10.0.0.1"));
    EXPECT_EQ(listed->port, 3918);
  }
  // A peer that joins later is told of it by its new neighbour.
  auto d = Make(4);
  d->JoinNetwork(c->Address());
  wire.Run();
  Advance(parlivox::kResendMs, {a.get(), b.get(), c.get(), d.get()});
  ASSERT_TRUE(d->rooms.Find(room.id));
  EXPECT_EQ(d->rooms.Find(room.id)->name, wxString("Lobby"));
}

TEST_F(EngineTest, AnOutOfDateNoticeIsBelievedOnlyFromThePeerBeingJoined) {
  auto a = Make(1), b = Make(2), c = Make(3);
  wire.lose = [](const Datagram& d) { return d.to.ip == 0x0A000002u; };  // b never hears the request
  a->JoinNetwork(b->Address());
  wire.Run();
  const std::string notice(2, '\0');  // session 0; the head P_VERSION_OUT_OF_DATE (0) follows
  auto inject = [&](Engine& from) {
    Datagram d{{0x0A000000u | (&from == b.get() ? 2u : 3u), 3918}, {0x0A000001u, 3918}, notice + '\0'};
    wire.queue.push_back(d);
    wire.Run();
  };
  inject(*c);
  EXPECT_TRUE(a->outofdate.empty());
  inject(*b);
  ASSERT_EQ(a->outofdate.size(), 1u);
  EXPECT_EQ(a->outofdate[0], "Your version is out of date, please visit localhost to update.");
  // The refused join is over: nothing more goes out for it, and a second notice is not shown.
  EXPECT_TRUE(a->pendingjoins.empty());
  inject(*b);
  EXPECT_EQ(a->outofdate.size(), 1u);
}

// The same seed and the same losses make the same run, datagram for datagram.
TEST_F(EngineTest, ARunRepeatsExactly) {
  auto run = [] {
    Wire w;
    ManualClock t;
    std::vector<std::unique_ptr<Engine>> peers;
    for (uint8_t h = 1; h <= 4; ++h) {
      t.now += 1;
      peers.push_back(std::make_unique<Engine>(w, t, Endpoint{0x0A000000u | h, 3918}, h));
    }
    int n = 0;
    w.lose = [&](const Datagram&) { return ++n % 7 == 0; };
    for (size_t i = 1; i < peers.size(); ++i) peers[i]->JoinNetwork(peers[i - 1]->Address());
    for (int step = 0; step < 40; ++step) {
      t.now += parlivox::kHousekeepingMs;
      for (auto& p : peers) p->Tick();
      w.Run();
    }
    std::string trace;
    for (const Datagram& d : w.delivered) trace += std::to_string(d.to.ip) + ":" + d.bytes + "|";
    return trace;
  };
  const std::string first = run();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, run());
}

}  // namespace
