// Two departures in a chain. N2 leaves and N3 re-parents to N1; N3 leaves next, and
// N4, whose picture of its grandparent may still be N2, must find its way back into
// the network (or say in its log that it could not), never stay silently alone.
#include <gtest/gtest.h>

#include "support/scenariopeer.h"

namespace {

int Accepted(ScenarioPeer& x) { return x->CountLog("Notification: Direct peer request accepted."); }

TEST(Chain, TwoDeparturesInAChainLeaveNobodyCutOff) {
  ScenarioPeer n1 = ScenarioPeer::Start("Ada"), n2 = ScenarioPeer::Start("Ben"), n3 = ScenarioPeer::Start("Cal"),
               n4 = ScenarioPeer::Start("Dot");
  ASSERT_TRUE(n2.Connect("127.0.0.1", n1->Port())) << n2->Log();
  ASSERT_TRUE(n3.Connect("127.0.0.1", n2->Port())) << n3->Log();
  ASSERT_TRUE(n4.Connect("127.0.0.1", n3->Port())) << n4->Log();
  ASSERT_TRUE(n4->WaitLog("Accepting remote user's information."));

  ASSERT_TRUE(n2->Quit());
  ASSERT_TRUE(n3->WaitLog("Reconnecting...")) << n3->Log();
  ASSERT_TRUE(DrivenPeer::WaitFor([&] { return Accepted(n3) == 2; })) << n3->Log();
  DrivenPeer::WaitFor([] { return false; }, 1000);

  const int before = Accepted(n4);
  ASSERT_TRUE(n3->Quit());
  ASSERT_TRUE(n4->WaitLog("Reconnecting...")) << n4->Log();
  // N4 is back in the network, below N1 (the only peer left), or it says why not.
  bool back = DrivenPeer::WaitFor([&] { return Accepted(n4) > before || n4->CountLog("Error:") > 0; }, 20000);
  ASSERT_TRUE(back) << "N4 stays alone without a word:\n" << n4->Log();
  ASSERT_GT(Accepted(n4), before) << "N4 gave up although N1 was there to take it:\n" << n4->Log();

  // And it is one network again: a room made at N1 reaches N4's list.
  ASSERT_TRUE(n1.MakeRoom("Attic")) << n1->Log();
  EXPECT_TRUE(n4.JoinRoom("Attic", 10000)) << n4->Log();
}

}  // namespace
