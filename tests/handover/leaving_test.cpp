// Leaving a room in process: whom a closing window tells first when its father is not
// the member it was first linked with.
#include "room/wire.h"
#include "rooms/roomengine.h"
#include "support/bytes.h"

namespace {

using LeavingTest = RoomEngineFixture;

// A member whose father left took a new father after the son who stayed: its links
// were made son first. When it leaves, the father must still hear it before the son,
// who rejoins at once; a father that still counted the leaver could send that son back
// to the leaver's place, where no one answers.
TEST_F(LeavingTest, TheFatherHearsFirstEvenWhenTheSonWasLinkedBefore) {
  FakePeer roomhost = Peer();
  RoomSide* w = OpenRoom(false);
  w->room->port = roomhost.Port();
  Member& first = Link(w, 0x44, "Rex");
  Member& son = Link(w, 0x55, "Sam");
  Send(first, Head(P_END_SESSION));  // the first father leaves; this window rejoins the room
  Received(son);
  std::string request;
  ASSERT_TRUE(roomhost.Recv(request));

  Member& father = Attach(w, 0x66, "Pat");
  Send(father, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(father, Head(P_PEER_RECORD) + father.Record());
  Received(father);
  ASSERT_EQ(w->me->directpeers.front()->id, 0x66u);

  // Both ends of the leaver's links are played by one socket, which shows the order.
  son.session->user->addr.Service(father.udp.Port());
  w->Leave();
  auto got = father.udp.Drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(father.theirs) + Head(P_END_SESSION)));
  EXPECT_EQ(ToHex(got[1]), ToHex(U16(son.theirs) + Head(P_END_SESSION)));
}

}  // namespace
