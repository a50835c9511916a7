// Leaving a room in process: whom a closing window tells first when its father is not
// the member it was first linked with, who counts as the father while the old one is
// gone, and the ownership rule followed late when word of the father's inheritance
// comes after his departure. The members are table-only peers.
#include "engine/network.h"
#include "net/constants.h"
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

// A joiner this member took in while it hung below a father sends its record only once
// that father has left: it is a son all the same, and this member, on its way back to
// the room, hangs below no one. (Taken for the father, each of the two would hang below
// the other, a part of the room cut off from its owner.)
TEST_F(LeavingTest, AJoinersRecordAfterTheFatherLeftMakesASonNotAFather) {
  FakePeer roomhost = Peer();
  RoomSide* w = OpenRoom(false);
  w->room->port = roomhost.Port();
  Member& father = Link(w, 0x44, "Rex");
  Member& joiner = Attach(w, 0x55, "Sam", false);
  Send(father, Head(P_END_SESSION));
  std::string request;
  ASSERT_TRUE(roomhost.RecvHead(PREQ_JOIN_ROOM, request)) << Log(w);

  Send(joiner, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(joiner, Head(P_PEER_RECORD) + joiner.Record());
  ASSERT_EQ(w->me->directpeers.size(), 1u);
  EXPECT_FALSE(w->Attached());
  EXPECT_EQ(net->joiningroom, w);
  Send(joiner, Head(P_END_SESSION));
  EXPECT_NE(Log(w).find("//He was not my father\n"), std::string::npos) << Log(w);
}

// The father left while this member's record named another owner, so it rejoined the
// room; then the announcement comes that the father had inherited the room a moment
// before. Nobody else takes it over: his first son does so now, the others wait for it.
TEST_F(LeavingTest, AFatherAnnouncedAsTheOwnerAfterHeLeftIsInheritedThen) {
  struct Case {
    bool firstson;
    const char* notice;
  };
  for (const Case& c : {Case{true, "//He owned the room after all and I am his first son, so I inherit the room"},
                        Case{false, "//He owned the room after all, so I have to wait for the room to be inherited"}}) {
    SCOPED_TRACE(c.firstson ? "first son" : "second son");
    net->me->noconfig = false;  // announces its room at its own address
    FakePeer roomhost = Peer();
    RoomSide* w = OpenRoom(false, c.firstson ? "Hall" : "Den");
    w->room->port = roomhost.Port();
    Member& father = Link(w, 0x44, "Rex");
    // The father's links as he tells them, his sons in the order they joined him.
    const std::string me = Rec(w->me->id, 3918, "Ada"), other = Rec(0x66, 4000, "Tom");
    Send(father, Head(P_ADDED_PEER) + (c.firstson ? me : other));
    Send(father, Head(P_ADDED_PEER) + (c.firstson ? other : me));
    Send(father, Head(P_END_SESSION));
    ASSERT_NE(Log(w).find("//He did not own the room, so I can just rejoin the room and get a new daddy"),
              std::string::npos)
        << Log(w);
    std::string request;
    ASSERT_TRUE(roomhost.RecvHead(PREQ_JOIN_ROOM, request));

    Room announced = *w->room;
    announced.userid = 0x44;
    w->TakeAnnouncement(announced, w->room->userid);
    EXPECT_NE(Log(w).find(c.notice), std::string::npos) << Log(w);
    EXPECT_EQ(net->joiningroom, nullptr);  // the rejoin is over either way
    if (c.firstson) {
      EXPECT_EQ(w->room->userid, net->me->id);
      EXPECT_TRUE(w->connected);
    } else {
      EXPECT_EQ(w->room->userid, 0x44u);
      EXPECT_FALSE(w->connected);
    }
    // The old rejoin asks no more.
    clock.now += parlivox::kResendMs * 2;
    net->CheckRoomJoins(clock.now);
    EXPECT_FALSE(roomhost.RecvHead(PREQ_JOIN_ROOM, request));
    w->Leave();
  }
}

// The owner died and the father took the room over; then a record naming the dead owner
// comes back (from a peer cut off from the network meanwhile) and the directory takes
// it. When the father leaves, this member still knows he owned the room, and inherits.
TEST_F(LeavingTest, AnOldRecordOfAnOwnerSeenLeavingDoesNotHideTheHeir) {
  net->me->noconfig = false;
  RoomSide* w = OpenRoom(false);
  const uint32_t dead = w->room->userid, heir = 0x66;
  Member& father = Link(w, heir, "Rex");
  Send(father, Head(P_ADDED_PEER) + Rec(w->me->id, 3918, "Ada"));
  Send(father, Head(P_REMOVED_USER) + U32(dead));
  Room record = *w->room;
  record.userid = heir;
  w->room->userid = heir;  // the directory's record, which the room shares, first
  w->TakeAnnouncement(record, dead);
  record.userid = dead;
  w->room->userid = dead;
  w->TakeAnnouncement(record, heir);
  ASSERT_TRUE(w->connected);

  Send(father, Head(P_END_SESSION));
  EXPECT_NE(Log(w).find("//I am his first son so I inherit the room"), std::string::npos) << Log(w);
  EXPECT_EQ(w->room->userid, net->me->id);
  EXPECT_EQ(net->joiningroom, nullptr);
}

}  // namespace
