// "Connect" pressed twice before the answer (a slow link, a double click): the peer
// asked takes both requests, as it takes any request. The joiner must still end up
// with one link to it, or a room announced over the link goes back and forth between
// the two for ever.
#include <gtest/gtest.h>

#include <string>

#include "room/wire.h"
#include "support/bytes.h"
#include "support/scenariopeer.h"
#include "support/scriptedjoin.h"
#include "support/udppeer.h"

namespace {

TEST(DoubleConnect, TwoPressesBeforeTheAnswerMakeOneLink) {
  UdpPeer s;
  ASSERT_TRUE(s.Ok());
  ScenarioPeer j = ScenarioPeer::Start("Jo");
  j.PressConnect("127.0.0.1", s.Port());
  j.PressConnect("127.0.0.1", s.Port());

  // The answers leave only once every request has arrived (a 300 ms link would do the
  // same); each request is accepted on a link of its own.
  std::vector<WireJoin> requests;
  WireJoin r;
  while (TakeJoinRequest(s, r, 1000)) requests.push_back(r);
  ASSERT_FALSE(requests.empty()) << j->Log();
  uint16_t link = 5;
  for (const WireJoin& q : requests) AcceptJoin(s, j->Port(), q, link++);
  ASSERT_TRUE(j->WaitLog("Notification: Direct peer request accepted.")) << j->Log();
  s.Drain(500);

  // A room announced on the first link must not come back on any link.
  s.SendSession(j->Port(), requests[0].theirs, Hex("1a") + RoomRecord(777, 4242, "Porch", "127.0.0.1", s.Port()));
  int echoes = 0;
  for (const auto& d : s.Drain(1500))
    if (HeadOf(d) == P_ROOM_INFO) ++echoes;
  EXPECT_EQ(echoes, 0) << requests.size() << " requests were sent and accepted; the joiner's log:\n" << j->Log();
  EXPECT_LE(j->CountLog("Notification: Direct peer request accepted."), 1) << j->Log();
}

}  // namespace
