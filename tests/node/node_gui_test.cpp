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

}  // namespace
