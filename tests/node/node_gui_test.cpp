// parlivox-node beside the desktop program: each joins the other, and a node stopped by
// SIGTERM is seen leaving by the program.
#include <signal.h>

#include <string>

#include <gtest/gtest.h>

#include "nodeprocess.h"
#include "support/scenariopeer.h"

namespace {

TEST(NodeWithProgram, EachJoinsTheOtherAndTheProgramSeesTheNodeLeave) {
  NodeProcess hub({"--port", "3925", "--name", "Hub"});
  ASSERT_TRUE(hub.WaitLine("Listening on UDP port 3925", 5000)) << hub.Output();
  ScenarioPeer gus = ScenarioPeer::Start("Gus");
  ASSERT_TRUE(gus.Connect("127.0.0.1", 3925)) << gus->Log();
  EXPECT_TRUE(hub.WaitLine("Accepted PREQ_JOIN_NETWORK request.", 5000)) << hub.Output();
  EXPECT_TRUE(hub.WaitLine("Accepting remote user's information.", 5000)) << hub.Output();

  NodeProcess leaf({"--port", "3926", "--name", "Leaf", "--connect", "127.0.0.1:" + std::to_string(gus->Port())});
  EXPECT_TRUE(leaf.WaitLine("Notification: Direct peer request accepted.", 5000)) << leaf.Output();
  EXPECT_TRUE(gus->WaitLog("Accepted PREQ_JOIN_NETWORK request.")) << gus->Log();

  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.WaitExit(3000), 0) << hub.Output();
  EXPECT_TRUE(gus->WaitLog("Remote user has disconnected...")) << gus->Log();
  leaf.Signal(SIGTERM);
  EXPECT_EQ(leaf.WaitExit(3000), 0) << leaf.Output();
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return gus->CountLog("Remote user has disconnected...") == 2; }, 5000))
      << gus->Log();
}

// A room kept by a node: the program's peers find it, join it and talk through the
// node; when the node is stopped, its members are told, one of them inherits the room
// and the talk goes on.
TEST(NodeWithProgram, ARoomKeptByANodeCarriesTextAndOutlivesTheNode) {
  NodeProcess hub({"--port", "3925", "--name", "Hub", "--room", "Lobby"});
  ScenarioPeer gus = ScenarioPeer::Start("Gus"), ann = ScenarioPeer::Start("Ann");
  ASSERT_TRUE(gus.Connect("127.0.0.1", 3925)) << gus->Log();
  ASSERT_TRUE(hub.WaitLine("Notification: Room created.", 5000)) << hub.Output();
  ASSERT_TRUE(ann.Connect("127.0.0.1", 3925)) << ann->Log();
  ASSERT_TRUE(gus.JoinRoom("Lobby")) << gus->Log();
  ASSERT_TRUE(ann.JoinRoom("Lobby")) << ann->Log();
  ASSERT_TRUE(DrivenPeer::WaitFor([&] { return gus.ListsExactly("Lobby", {"Gus", "Hub", "Ann"}); }))
      << gus.RoomLog("Lobby");

  // Both ways through the node, which prints the room's lines after its name.
  const std::string fromgus = gus.Say("Lobby", "hello from Gus");
  EXPECT_TRUE(ann->WaitLog(fromgus, "Lobby")) << ann.RoomLog("Lobby");
  EXPECT_TRUE(hub.WaitLine("[Lobby] " + fromgus, 5000)) << hub.Output();
  const std::string fromann = ann.Say("Lobby", "hello from Ann");
  EXPECT_TRUE(gus->WaitLog(fromann, "Lobby")) << gus.RoomLog("Lobby");

  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.WaitExit(3000), 0) << hub.Output();
  // Gus joined the node's room first: he inherits it, and Ann joins him.
  EXPECT_TRUE(gus->WaitLog("//I am his first son so I inherit the room", "Lobby")) << gus.RoomLog("Lobby");
  EXPECT_TRUE(ann->WaitLog("//I am not his first son, so I have to wait for the room to be inherited", "Lobby"))
      << ann.RoomLog("Lobby");
  // Ann's window notes its own link once for each join: the first, and the one to Gus.
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ann->CountLog("P_ADDED_PEERAnn", "Lobby") == 2; }, 15000))
      << ann.RoomLog("Lobby");
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return gus.ListsExactly("Lobby", {"Ann", "Gus"}); }, 15000))
      << gus.RoomLog("Lobby");
  const std::string after = ann.Say("Lobby", "still here");
  EXPECT_TRUE(gus->WaitLog(after, "Lobby")) << gus.RoomLog("Lobby");
}

}  // namespace
