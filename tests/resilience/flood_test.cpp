// A flood of join-room requests for a room that does not exist, more than there are
// session numbers. Requests that lead nowhere must leave nothing lasting behind: the
// peer still takes a joiner afterwards, and its log box stays bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/bytes.h"
#include "support/scenariopeer.h"
#include "support/udppeer.h"

namespace {

TEST(Flood, JoinRoomRequestsForNoRoomUseUpNothing) {
  ScenarioPeer a = ScenarioPeer::Start("Ann");
  UdpPeer flood;
  ASSERT_TRUE(flood.Ok());
  const uint16_t port = static_cast<uint16_t>(a->Port());
  const std::string request = Hex("12") + U16(7) + RoomRecord(999, 1, "Nowhere", "127.0.0.1", port);
  // A join request of another version is answered at once and changes nothing: its
  // answer tells that everything sent before it has been read.
  const std::string marker = Hex("11") + U16(1) + U32(1) + U32(1);
  const int total = 70000, batch = 100;
  auto start = std::chrono::steady_clock::now();
  for (int sent = 0; sent < total; sent += batch) {
    for (int i = 0; i < batch; ++i) flood.SendSession(port, 0, request);
    flood.SendSession(port, 0, marker);
    std::string got;
    ASSERT_TRUE(flood.RecvHead(0, got, 20000)) << "the peer stopped answering after " << sent << " requests";
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("flood: %d join-room requests in %.1f s (%.0f per second)\n", total, secs, total / secs);

  ScenarioPeer j = ScenarioPeer::Start("Jo");
  EXPECT_TRUE(j.Connect("127.0.0.1", port)) << "no joiner is taken after the flood; tail of the log:\n"
                                            << a->Log().substr(a->Log().size() > 2000 ? a->Log().size() - 2000 : 0);
  std::string log = a->Log();
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_LT(lines, 5000u) << "the log box grows without bound";
}

}  // namespace
