// A peer reached at one of its addresses answers from another: on loopback, a request
// to 127.0.1.1 (what a Debian host name resolves to) is answered from 127.0.0.1. The
// join must complete all the same, and the link must carry the room listing.
#include <gtest/gtest.h>

#include "support/scenariopeer.h"

namespace {

TEST(Alias, PeerAnsweringFromAnotherAddressCompletesTheJoin) {
  ScenarioPeer a = ScenarioPeer::Start("Ann"), j = ScenarioPeer::Start("Jo");
  EXPECT_TRUE(j.Connect("127.0.1.1", a->Port())) << "the join never completes:\n" << j->Log();
  ASSERT_TRUE(a.MakeRoom("Porch")) << a->Log();
  EXPECT_TRUE(j.JoinRoom("Porch", 10000)) << j->Log();
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return a.ListsExactly("Porch", {"Ann", "Jo"}); })) << a.RoomLog("Porch");
}

}  // namespace
