// Reordering alone, no loss: two messages that leave a peer 1 ms apart may arrive the
// other way round. A scripted peer sends them in the overtaken order, exactly.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "room/wire.h"
#include "support/bytes.h"
#include "support/scenariopeer.h"
#include "support/scriptedjoin.h"
#include "support/udppeer.h"

namespace {

class Reorder : public ScriptedJoinTest {};

const uint32_t kScriptedId = 4242;
const uint16_t kLink = 5;       // the scripted peer's number for its network link
const uint16_t kRoomLink = 9;   // ... and for its room link

TEST_F(Reorder, YourAddressOvertakingJoinAcceptedStillCompletesTheJoin) {

  // The acceptor's P_YOUR_ADDRESS overtakes its P_JOIN_ACCEPTED.
  s.SendSession(j->Port(), in.theirs, Hex("1d") + WStr("127.0.0.1"));
  s.SendSession(j->Port(), in.theirs, Hex("14") + U16(kLink));
  s.SendSession(j->Port(), in.theirs, Hex("21") + UserRecord(in.id, j->Port(), "Jo", "127.0.0.1"));

  // The joiner's answer to the address (its P_USER_INFO) comes on the link, never on
  // the acceptor's public entry, where it would be an unknown packet.
  bool info_on_link = false;
  std::deque<std::string> seen;
  DrivenPeer::WaitFor([&] {
    for (auto& d : s.Drain(50)) {
      seen.push_back(d);
      if (HeadOf(d) == P_USER_INFO && Le16At(d, 0) == kLink) info_on_link = true;
    }
    return info_on_link;
  }, 5000);
  for (const auto& d : s.Drain(300)) seen.push_back(d);
  for (const auto& d : seen) {
    int head = HeadOf(d);
    EXPECT_FALSE(Le16At(d, 0) == 0 && head != PREQ_JOIN_NETWORK && head != P_REACHABLE)
        << "the joiner sent head " << head << " to the acceptor's public entry";
  }
  EXPECT_TRUE(info_on_link) << "no P_USER_INFO on the link; joiner's log:\n" << j->Log();
  EXPECT_TRUE(j->WaitLog("Notification: Direct peer request accepted.")) << j->Log();
}

TEST_F(Reorder, SeenAddressOvertakingRoomJoinAcceptedStillLinksBothWays) {
  // A plain network join, in order; the listing offers one room owned and hosted here.
  AcceptJoin(s, j->Port(), in, kLink);
  const std::string got = OfferPorchAndTakeRoomJoin(s, j, in, kScriptedId);
  ASSERT_FALSE(got.empty()) << j->Log();
  ASSERT_EQ(Le16At(got, 0), 0);
  const uint16_t roomtheirs = Le16At(got, 3);
  // P_SEEN_ADDRESS overtakes P_ROOM_JOIN_ACCEPTED.
  s.SendSession(j->Port(), roomtheirs, Hex("07") + WStr("127.0.0.1"));
  s.SendSession(j->Port(), roomtheirs, Hex("16") + U16(kRoomLink));

  // From here the scripted member behaves like any member: it answers the joiner's
  // P_SEEN_ADDRESS with its record. The joiner must send its own record (without it
  // the member never takes the joiner as a link, and the room's lines never reach it).
  bool answered = false;
  const bool record = AnswerAsMember(s, j, kRoomLink, roomtheirs, kScriptedId, answered, 5000);
  EXPECT_TRUE(j.HasWindow("Porch")) << j->Log();
  EXPECT_TRUE(record) << "the joiner never sent its P_PEER_RECORD; its logs:\n"
                      << j->Log() << "\n--- room:\n" << j.RoomLog("Porch");
  EXPECT_EQ(j->CountLog("Error:"), 0) << j->Log();
}

}  // namespace
