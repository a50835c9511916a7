// A peer with the most direct peers it takes: 999 scripted joiners are accepted
// and the next one is sent to one of them.
#include <sys/resource.h>

#include <cstdlib>
#include <vector>

#include "tests/net/netfixture.h"

namespace {

// One socket per joiner: lift the open-file limit as far as allowed.
void RaiseFileLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
}

using FullTest = NetFixture;

TEST_F(FullTest, TheThousandthJoinerIsRedirectedToARandomDirectPeer) {
  RaiseFileLimit();
  const int kPeers = 999;
  std::vector<std::unique_ptr<UdpPeer>> joiners;
  for (int i = 0; i < kPeers; ++i) {
    joiners.push_back(std::make_unique<UdpPeer>());
    ASSERT_TRUE(joiners.back()->Ok()) << "socket " << i;
  }
  for (int i = 0; i < kPeers; ++i)
    joiners[i]->SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(1) + U32(0) + U32(static_cast<uint32_t>(i + 1)));
  ASSERT_TRUE(PumpUntil([&] { return frame->me->directpeersnum == kPeers; }, 120000));
  for (int i = 0; i < kPeers; ++i) {
    std::string got;
    ASSERT_TRUE(joiners[i]->RecvHead(P_JOIN_ACCEPTED, got)) << "joiner " << i;
  }
  EXPECT_EQ(frame->me->directpeers.size(), static_cast<size_t>(kPeers));
  EXPECT_EQ(frame->sessions.Count(), static_cast<size_t>(kPeers));
  ClearLog();

  // The program never seeds the generator; the test does, to know the pick.
  const unsigned seed = 20240611;
  std::srand(seed);
  const int k = std::rand() % kPeers;
  std::srand(seed);
  auto chosen = frame->me->directpeers.begin();
  std::advance(chosen, k);
  const uint16_t chosenport = (*chosen)->listeningport;

  UdpPeer late;
  late.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(9) + U32(0) + U32(5000));
  std::string got;
  ASSERT_TRUE(late.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(9) + Head(P_JOIN_REDIRECT) + U16(chosenport) + WStr("127.0.0.1")));
  bool named = false;
  for (const auto& j : joiners) named = named || j->Port() == chosenport;
  EXPECT_TRUE(named);
  EXPECT_EQ(Log(), "Rejected PREQ_JOIN_NETWORK request.\n");
  EXPECT_EQ(frame->sessions.Count(), static_cast<size_t>(kPeers));
  EXPECT_EQ(frame->me->directpeersnum, kPeers);
  EXPECT_TRUE(late.Drain().empty());
}

}  // namespace
