// Direct peers that go silent: an engine asks a quiet neighbour for its record, keeps a
// neighbour that answers as any peer does, and drops one that never answers as if it had
// said goodbye. The neighbours are played by hand and know only the wire tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "net/wire.h"
#include "support/bytes.h"
#include "support/memorywire.h"

namespace {

using memorywire::FakePeer;

struct Neighbour {
  FakePeer udp;
  uint32_t id;
  uint16_t theirs;    // its number for the link
  uint16_t ours = 0;  // the engine's
  bool answers = true;
  std::map<int, int> got;  // heads received since it joined, counted
  std::string removed;     // ids it was told of with P_REMOVED_PEER
};

struct LivenessTest : ::testing::Test {
  memorywire::ManualClock clock;
  std::shared_ptr<memorywire::RecordingTransport> wire = std::make_shared<memorywire::RecordingTransport>();
  memorywire::TestNetwork net{wire, clock};
  Neighbour a{FakePeer(*wire, 20001), 0xA1, 31, 0, true, {}, {}};
  Neighbour b{FakePeer(*wire, 20002), 0xB2, 32, 0, true, {}, {}};

  // The neighbour joins the engine and sends its record, as the handshake asks.
  void Join(Neighbour& n) {
    net.Deliver(n.udp, 0, Head(PREQ_JOIN_NETWORK) + U16(n.theirs) + U32(0) + U32(n.id));
    std::string got;
    ASSERT_TRUE(n.udp.RecvHead(P_JOIN_ACCEPTED, got));
    n.ours = Fields(got).U16();
    net.Deliver(n.udp, n.ours, Head(P_USER_INFO) + Rec(n.id, n.udp.Port(), "N"));
    n.udp.Drain();
    n.got.clear();
  }

  // Runs the engine's housekeeping for `ms`. A neighbour that answers does so as the
  // tables say: P_YOUR_ADDRESS on the link gets P_USER_INFO back on it.
  void Run(long long ms) {
    for (long long t = 0; t < ms; t += parlivox::kHousekeepingMs) {
      clock.now += parlivox::kHousekeepingMs;
      net.Tick();
      for (Neighbour* n : {&a, &b}) {
        for (const std::string& d : n->udp.Drain()) {
          EXPECT_EQ(Le16At(d, 0), n->theirs);
          ++n->got[HeadOf(d)];
          if (HeadOf(d) == P_REMOVED_PEER) n->removed += ToHex(U32(Fields(d).U32()));
          if (HeadOf(d) == P_YOUR_ADDRESS && n->answers)
            net.Deliver(n->udp, n->ours, Head(P_USER_INFO) + Rec(n->id, n->udp.Port(), "N"));
        }
      }
    }
  }
  bool Linked(const Neighbour& n) const { return net.me->FindDirectPeer(n.id) != nullptr; }
};

TEST_F(LivenessTest, ANeighbourThatAnswersStaysAndIsAskedSeldom) {
  Join(a);
  Join(b);
  a.udp.Drain();  // the probe of b that a was asked to make
  const long long minutes = 20 * 60 * 1000;
  Run(minutes);
  EXPECT_TRUE(Linked(a));
  EXPECT_TRUE(Linked(b));
  for (const Neighbour* n : {&a, &b}) {
    // About once per quiet period, and nothing else: no list again for an answer.
    EXPECT_GE(n->got.at(P_YOUR_ADDRESS), minutes / (parlivox::kSilentPeerMs + parlivox::kResendMs));
    EXPECT_LE(n->got.at(P_YOUR_ADDRESS), minutes / parlivox::kSilentPeerMs);
    for (const auto& [head, count] : n->got) EXPECT_EQ(head, P_YOUR_ADDRESS) << count;
  }
  EXPECT_EQ(net.seen.mainlog.find("stopped answering"), std::string::npos);
}

TEST_F(LivenessTest, ANeighbourThatNeverAnswersIsDroppedAsIfItHadSaidGoodbye) {
  Join(a);
  Join(b);
  b.answers = false;
  Run(parlivox::kSilentPeerMs - parlivox::kHousekeepingMs);
  EXPECT_TRUE(b.got.empty());  // a quiet link is not asked at once
  Run(parlivox::kGiveUpMs);
  EXPECT_TRUE(Linked(b));  // asked again and again first
  EXPECT_GE(b.got[P_YOUR_ADDRESS], 4);
  Run(2 * parlivox::kHousekeepingMs);
  EXPECT_FALSE(Linked(b));
  EXPECT_TRUE(Linked(a));
  EXPECT_EQ(net.me->directpeersnum, 1);
  EXPECT_NE(net.seen.mainlog.find("N stopped answering"), std::string::npos);
  // The same as a goodbye: one back to the silent peer on its number, the session ended,
  // and word to the other neighbours.
  EXPECT_EQ(b.got[P_END_SESSION], 1);
  EXPECT_TRUE(net.sessions.Find(b.ours)->trash);
  EXPECT_EQ(a.removed, ToHex(U32(b.id)));
  // Nothing more is asked of it.
  const int asked = b.got[P_YOUR_ADDRESS];
  Run(2 * parlivox::kSilentPeerMs);
  EXPECT_EQ(b.got[P_YOUR_ADDRESS], asked);
}

}  // namespace
