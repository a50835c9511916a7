// Two real peers side by side, each in its own process, driven through their windows.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/drivenpeer.h"

namespace {

TEST(TwoPeers, StartSideBySideAndCloseCleanly) {
  DrivenPeer a;
  ASSERT_TRUE(a.Ready());
  // The order matters: a must be ready first, so that it holds 3918 and b has to fall back to the
  // next free port, 3919.
  DrivenPeer b;
  ASSERT_TRUE(b.Ready());
  EXPECT_EQ(a.Port(), 3918);
  EXPECT_EQ(b.Port(), 3919);
  EXPECT_EQ(b.Text("Parlivox", "WxEdit2"), "3919");

  auto windows = a.Windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), "1Parlivox"), windows.end());
  EXPECT_EQ(a.Text("Parlivox", "UserNameBox"), "Anonymous");
  EXPECT_TRUE(a.Set("Parlivox", "UserNameBox", "Ada"));
  EXPECT_EQ(a.Text("Parlivox", "UserNameBox"), "Ada");
  EXPECT_TRUE(a.Click("Parlivox", "UpdateNameButton"));
  // Starts out true, so the check below passes only if the command itself reports that no such
  // button exists.
  bool ok = true;
  a.Command({"click", "Parlivox", "NoSuchButton"}, &ok);
  EXPECT_FALSE(ok);

  EXPECT_TRUE(a.Quit());
  EXPECT_TRUE(b.Quit());
}

}  // namespace
