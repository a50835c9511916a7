// Six real peers, each in its own process, form a tree through their "Connect"
// buttons; then a leaf, a mid-tree peer and both members of the root pair leave
// in turn, and every survivor's parent and neighbours are checked after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "room/wire.h"
#include "support/bytes.h"
#include "support/scenario.h"
#include "support/udppeer.h"

namespace {

// What a peer tells a newcomer: the listening port of its daddy, and those of its
// direct peers in list order. A scripted peer joins it, asks, and leaves again.
struct Census {
  uint16_t daddy = 0;
  std::vector<uint16_t> peers;
  std::vector<uint16_t> Sorted() const {
    auto s = peers;
    std::sort(s.begin(), s.end());
    return s;
  }
};

bool TakeCensus(uint16_t port, Census& out) {
  UdpPeer probe;
  const uint32_t probeid = 0xC0FFEE;
  probe.SendSession(port, 0, Head(PREQ_JOIN_NETWORK) + U16(1) + U32(0) + U32(probeid));
  std::string got;
  if (!probe.RecvHead(P_JOIN_ACCEPTED, got, 10000)) return false;
  const uint16_t link = Fields(got).U16();
  if (!probe.RecvHead(P_DADDY, got, 10000)) return false;
  ByteReader daddy = Fields(got);
  daddy.U32();  // id
  out.daddy = daddy.U16();
  probe.SendSession(port, link, Head(P_USER_INFO) + UserRecord(probeid, probe.Port(), "Census", "127.0.0.1", true));
  // The answer to our address comes after every P_DIRECT_PEER of the listing.
  probe.SendSession(port, link, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  out.peers.clear();
  for (;;) {
    if (!probe.Recv(got, 10000)) return false;
    ByteReader message(got);
    message.U16();  // session number
    const unsigned char head = message.U8();
    if (!message.Ok()) continue;
    if (head == P_USER_INFO) break;
    if (head != P_DIRECT_PEER) continue;
    message.U32();  // id
    const uint16_t listening = message.U16();
    if (message.Ok() && listening != probe.Port()) out.peers.push_back(listening);
  }
  probe.SendSession(port, link, Head(P_END_SESSION));
  return probe.RecvHead(P_END_SESSION, got, 10000);
}

struct TreeTest : ::testing::Test {
  std::vector<std::unique_ptr<DrivenPeer>> peers;  // peer i listens on 3918 + i

  DrivenPeer& P(int i) { return *peers[i]; }
  static uint16_t PortOf(int i) { return static_cast<uint16_t>(3918 + i); }

  void Start(int n) {
    for (int i = 0; i < n; ++i) {
      peers.push_back(std::make_unique<DrivenPeer>());
      ASSERT_TRUE(P(i).Ready());
      ASSERT_EQ(P(i).Port(), PortOf(i));
    }
  }

  // Peer `i` presses Connect toward peer `j`; waits until both have exchanged records.
  void Connect(int i, int j) {
    int before = P(j).CountLog("Accepting remote user's information.");
    ASSERT_TRUE(::Connect(P(i), PortOf(j)));
    ASSERT_TRUE(P(i).WaitLog("Accepting remote user's information."));
    ASSERT_TRUE(DrivenPeer::WaitFor([&] { return P(j).CountLog("Accepting remote user's information.") > before; }));
  }

  bool WaitCount(int i, const std::string& text, int count) {
    return DrivenPeer::WaitFor([&] { return P(i).CountLog(text) >= count; }, 15000);
  }

  void ExpectTree(int i, int daddy, std::vector<int> neighbours) {
    SCOPED_TRACE("peer " + std::to_string(i));
    Census c;
    ASSERT_TRUE(TakeCensus(PortOf(i), c));
    EXPECT_EQ(c.daddy, PortOf(daddy));
    std::vector<uint16_t> want;
    for (int n : neighbours) want.push_back(PortOf(n));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(c.Sorted(), want);
    EXPECT_TRUE(P(i).Alive());
  }
};

const char* kGone = "Remote user has disconnected...";
const char* kNotMine = "It isn't my job to reconnect...";
const char* kRejoin = "Reconnecting...";

TEST_F(TreeTest, FormsATreeAndRepairsItAsPeersLeave) {
  Start(6);
  // 0 and 1 are the root pair; 2 and 3 hang under 1, and 4 and 5 under 3.
  Connect(1, 0);
  Connect(2, 1);
  Connect(3, 1);
  Connect(4, 3);
  Connect(5, 3);
  EXPECT_EQ(P(0).CountLog("Apparantly this guy..."), 1);
  ExpectTree(0, 1, {1});
  ExpectTree(1, 0, {0, 2, 3});
  ExpectTree(2, 1, {1});
  ExpectTree(3, 1, {1, 4, 5});
  ExpectTree(4, 3, {3});
  ExpectTree(5, 3, {3});

  // A leaf leaves: its parent drops it and, knowing its own parent's parent, sees
  // nothing to repair.
  int gone1 = P(1).CountLog(kGone), notmine1 = P(1).CountLog(kNotMine);
  EXPECT_TRUE(P(2).Quit());
  ASSERT_TRUE(WaitCount(1, kGone, gone1 + 1));
  ASSERT_TRUE(WaitCount(1, kNotMine, notmine1 + 1));
  ExpectTree(1, 0, {0, 3});
  ExpectTree(0, 1, {1});
  ExpectTree(3, 1, {1, 4, 5});

  // A mid-tree peer leaves: its children rejoin their grandparent.
  gone1 = P(1).CountLog(kGone);
  notmine1 = P(1).CountLog(kNotMine);
  int info1 = P(1).CountLog("Accepting remote user's information.");
  EXPECT_TRUE(P(3).Quit());
  for (int child : {4, 5}) {
    ASSERT_TRUE(WaitCount(child, kRejoin, 1));
    ASSERT_TRUE(WaitCount(child, "Notification: Direct peer request accepted.", 2));
    ASSERT_TRUE(WaitCount(child, "Accepting remote user's information.", 2));
  }
  ASSERT_TRUE(WaitCount(1, kGone, gone1 + 1));
  ASSERT_TRUE(WaitCount(1, kNotMine, notmine1 + 1));
  ASSERT_TRUE(WaitCount(1, "Accepting remote user's information.", info1 + 2));
  Census mid;
  ASSERT_TRUE(TakeCensus(PortOf(1), mid));
  ASSERT_EQ(mid.peers.size(), 3u);
  EXPECT_EQ(mid.peers[0], PortOf(0));
  ExpectTree(1, 0, {0, 4, 5});
  ExpectTree(0, 1, {1});
  ExpectTree(4, 1, {1});
  ExpectTree(5, 1, {1});
  // Peer 1 lists its rejoined children in the order it took them on; the first
  // of them is the configured peer it will promote.
  const int first = mid.peers[1] == PortOf(4) ? 4 : 5;
  const int second = first == 4 ? 5 : 4;

  // One of the root pair leaves: the survivor promotes its first configured peer.
  gone1 = P(1).CountLog(kGone);
  EXPECT_TRUE(P(0).Quit());
  ASSERT_TRUE(WaitCount(1, kGone, gone1 + 1));
  EXPECT_EQ(P(1).CountLog(kRejoin), 0);
  ExpectTree(1, first, {4, 5});
  ExpectTree(first, 1, {1});
  ExpectTree(second, 1, {1});

  // The other member of the new root pair leaves: the promoted peer knows it was
  // in the root pair (it does not reconnect and, with no configured peer, keeps
  // no daddy); the remaining child rejoins it as its grandparent.
  int rejoinfirst = P(first).CountLog(kRejoin), rejoinsecond = P(second).CountLog(kRejoin);
  EXPECT_TRUE(P(1).Quit());
  ASSERT_TRUE(WaitCount(second, kRejoin, rejoinsecond + 1));
  ASSERT_TRUE(WaitCount(first, "Apparantly this guy...", 1));
  ASSERT_TRUE(WaitCount(second, "Notification: Direct peer request accepted.", 3));
  ASSERT_TRUE(WaitCount(second, "Accepting remote user's information.", 3));
  EXPECT_EQ(P(first).CountLog(kRejoin), rejoinfirst);
  ExpectTree(first, second, {second});
  ExpectTree(second, first, {first});

  EXPECT_TRUE(P(first).Quit());
  EXPECT_TRUE(P(second).Quit());
}

}  // namespace
