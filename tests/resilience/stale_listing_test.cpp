// A room's owner leaves; its first son inherits and announces the room. Then the heir
// reconnects to the network through a peer that never heard that announcement: that
// peer's old listing (owner and address of the departed peer) must not undo the
// hand-over, and a newcomer who joins through it must get into the room.
#include <gtest/gtest.h>

#include "support/scenariopeer.h"

namespace {

TEST(StaleListing, ListingFromBeforeTheHandOverDoesNotWinAfterIt) {
  const std::string room = "Lounge";
  ScenarioPeer n1 = ScenarioPeer::Start("Nina"), n2 = ScenarioPeer::Start("Noel"), n3 = ScenarioPeer::Start("Nora"),
               n4 = ScenarioPeer::Start("Ned");
  // The newcomer's program runs from the start (so it cannot take over N1's port).
  ScenarioPeer n5 = ScenarioPeer::Start("Nell");
  // N2 and N3 hang below N1, N4 below N3.
  ASSERT_TRUE(n2.Connect("127.0.0.1", n1->Port())) << n2->Log();
  ASSERT_TRUE(n3.Connect("127.0.0.1", n1->Port())) << n3->Log();
  ASSERT_TRUE(n4.Connect("127.0.0.1", n3->Port())) << n4->Log();
  ASSERT_TRUE(n1.MakeRoom(room)) << n1->Log();
  ASSERT_TRUE(n3.JoinRoom(room)) << n3->Log();
  ASSERT_TRUE(DrivenPeer::WaitFor([&] { return n1.ListsExactly(room, {"Nina", "Nora"}); }));
  ASSERT_TRUE(n4.JoinRoom(room)) << n4->Log();
  ASSERT_TRUE(DrivenPeer::WaitFor([&] { return n4.ListsExactly(room, {"Nina", "Nora", "Ned"}); }))
      << n4.RoomLog(room);

  const int n1port = n1->Port();
  // N1 quits: N3 inherits the room, then reconnects to the network through N2.
  ASSERT_TRUE(n1->Quit());
  ASSERT_TRUE(n3->WaitLog("//I am his first son so I inherit the room", room)) << n3.RoomLog(room);
  ASSERT_TRUE(n3->WaitLog("Notification: Making room in configured mode.")) << n3->Log();
  ASSERT_TRUE(n3->WaitLog("Reconnecting...")) << n3->Log();
  ASSERT_TRUE(DrivenPeer::WaitFor([&] { return n3->CountLog("Notification: Direct peer request accepted.") == 2; }))
      << n3->Log();
  DrivenPeer::WaitFor([] { return false; }, 3000);  // N2's listing has had time to arrive

  // A newcomer joins the network through N2 and enters the room: it lands with the heir.
  ASSERT_TRUE(n5.Connect("127.0.0.1", n2->Port())) << n5->Log();
  EXPECT_TRUE(n5.JoinRoom(room, 10000)) << "the newcomer never got into the room:\n" << n5->Log();
  EXPECT_EQ(n5->CountLog("Attempting to join room: 127.0.0.1" + std::to_string(n1port)), 0)
      << "the newcomer was sent to the departed owner:\n" << n5->Log();
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return n3.ListsExactly(room, {"Nora", "Ned", "Nell"}); }, 10000))
      << n3.RoomLog(room);
  // N2 itself can join too: its directory names the heir.
  EXPECT_TRUE(n2.JoinRoom(room, 10000)) << n2->Log();
}

}  // namespace
