// One lost datagram at an exact step of a join. The protocol has no acknowledgements,
// so the peer that waits must ask again, or end the wait with an "Error: ..." line
// from which pressing the button again works: never wait silently for good.
#include <gtest/gtest.h>

#include <string>

#include "room/wire.h"
#include "support/bytes.h"
#include "support/scenariopeer.h"
#include "support/scriptedjoin.h"
#include "support/udppeer.h"

namespace {

class Loss : public ScriptedJoinTest {};

const uint32_t kScriptedId = 4242;
const uint16_t kLink = 5;
const uint16_t kRoomLink = 9;

// The joiner's PREQ_JOIN_NETWORK is lost (or the acceptance is: the joiner cannot
// tell). Its join must complete on a retry, or end with an error and work when the
// user presses Connect again.
TEST_F(Loss, LostJoinRequestEndsInAJoinOrInAnErrorFromWhichConnectWorks) {
  // The request in `in` is never answered.

  WireJoin again;
  bool retried = false;
  bool settled = DrivenPeer::WaitFor([&] {
    retried = TakeJoinRequest(s, again, 50);
    return retried || j->CountLog("Error:") > 0;
  }, 20000);
  ASSERT_TRUE(settled) << "the join waits without end and without a word:\n" << j->Log();
  if (!retried) {
    j.PressConnect("127.0.0.1", s.Port());
    ASSERT_TRUE(TakeJoinRequest(s, again)) << "Connect does nothing after the error:\n" << j->Log();
  }
  AcceptJoin(s, j->Port(), again, kLink);
  EXPECT_TRUE(j->WaitLog("Notification: Direct peer request accepted.")) << j->Log();
}

// The one PREQ_ROOM_LIST of a join (or its answer) is lost: the list must still fill.
TEST_F(Loss, LostListingIsAskedForAgain) {
  AcceptJoin(s, j->Port(), in, kLink);
  std::string got;
  ASSERT_TRUE(s.RecvHead(PREQ_ROOM_LIST, got, 5000)) << j->Log();  // lost

  const std::string info = Hex("1a") + RoomRecord(777, kScriptedId, "Porch", "127.0.0.1", s.Port());
  j->Click("Parlivox", "WxButton3");
  bool listed = DrivenPeer::WaitFor([&] {
    for (auto& d : s.Drain(20))
      if (HeadOf(d) == PREQ_ROOM_LIST && Le16At(d, 0) == kLink) s.SendSession(j->Port(), in.theirs, info);
    j->Click("Rooms", "UpdateButton");
    auto items = j->Items("Rooms", "listBox");
    return !items.empty() && items[0] == "Porch";
  }, 20000);
  EXPECT_TRUE(listed) << "the room list stays empty; log:\n" << j->Log();
}

// The member's P_SEEN_ADDRESS to a room joiner is lost: the joiner gets the member's
// record but never sends its own, so the member never takes it as a link. The joiner
// must still end up known to the member.
TEST_F(Loss, LostSeenAddressStillLinksBothWays) {
  AcceptJoin(s, j->Port(), in, kLink);
  const std::string got = OfferPorchAndTakeRoomJoin(s, j, in, kScriptedId);
  ASSERT_FALSE(got.empty()) << j->Log();
  const uint16_t roomtheirs = Le16At(got, 3);
  s.SendSession(j->Port(), roomtheirs, Hex("16") + U16(kRoomLink));
  // ... its P_SEEN_ADDRESS is lost. The member answers the joiner's as any member does.
  bool answered = false;
  const bool record = AnswerAsMember(s, j, kRoomLink, roomtheirs, kScriptedId, answered, 15000);
  EXPECT_TRUE(answered) << j.RoomLog("Porch");
  EXPECT_TRUE(record) << "the joiner never sent its record; the link is one-way:\n" << j.RoomLog("Porch");
}

}  // namespace
