// Rooms across real peers, one process each: a six-member room whose tree is three
// levels deep, and a room made behind a NAT that a public peer joins through the
// daddy's redirect and the contact step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

TEST(RoomAcrossPeers, SixMembersThreeLevelsTextAndLeaving) {
  const std::vector<std::string> names = {"Ann", "Bob", "Cat", "Dan", "Eve", "Fay"};
  std::vector<std::unique_ptr<DrivenPeer>> peers;
  for (const auto& n : names) peers.push_back(StartPeer(n));
  // A small peer tree: everyone joins Ann's network.
  for (size_t i = 1; i < peers.size(); ++i) ASSERT_TRUE(Connect(*peers[i], peers[0]->Port())) << names[i];

  DrivenPeer& owner = *peers[0];
  ASSERT_TRUE(MakeRoom(owner, "Lobby"));
  for (size_t i = 1; i < peers.size(); ++i) {
    ASSERT_TRUE(JoinRoom(*peers[i], "Lobby")) << names[i];
    // Each join completes before the next, so the tree grows as the room allows.
    ASSERT_TRUE(DrivenPeer::WaitFor([&] { return owner.Items("Lobby", "listCtrl").size() == i + 1; }))
        << owner.Text("Lobby", "OutText");
  }
  for (size_t i = 0; i < peers.size(); ++i)
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*peers[i], "Lobby", names); }))
        << names[i] << ": " << peers[i]->Text("Lobby", "OutText");

  // The owner took three links; the two later joiners hang one level further down.
  EXPECT_EQ(owner.CountLog("P_ADDED_PEER", "Lobby") >= 3, true);
  DrivenPeer* middle = nullptr;
  std::string middlename;
  for (size_t i = 1; i <= 3; ++i)
    if (peers[i]->CountLog("P_ADDED_PEER" + names[i], "Lobby") >= 2) {
      middle = peers[i].get();
      middlename = names[i];
    }
  ASSERT_NE(middle, nullptr) << "no member below the owner took a son";

  // A line typed at a leaf reaches every member exactly once.
  DrivenPeer& leaf = *peers[5];
  leaf.Set("Lobby", "InText", "hello from the leaf");
  leaf.Enter("Lobby", "InText");
  for (size_t i = 0; i < peers.size(); ++i) {
    EXPECT_TRUE(peers[i]->WaitLog("Fay: hello from the leaf\n", "Lobby")) << names[i];
    DrivenPeer::WaitFor([] { return false; }, 300);
    EXPECT_EQ(peers[i]->CountLog("Fay: hello from the leaf", "Lobby"), 1) << names[i];
  }

  // A middle member leaves the room: it disappears from every list, its sons rejoin.
  ASSERT_TRUE(middle->Close("Lobby"));
  std::vector<std::string> rest;
  for (const auto& n : names)
    if (n != middlename) rest.push_back(n);
  for (size_t i = 0; i < peers.size(); ++i) {
    if (peers[i].get() == middle) continue;
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*peers[i], "Lobby", rest); }, 15000))
        << names[i] << ": " << peers[i]->Text("Lobby", "OutText");
  }
  EXPECT_FALSE(Contains(middle->Windows(), "1Lobby"));
  for (auto& p : peers) EXPECT_TRUE(p->Quit());
}

// Namespaces for one NAT scenario, removed again however the test ends.
struct NatNetwork {
  std::string prefix;
  bool up = false;
  explicit NatNetwork(const std::string& map) : prefix("pvn" + std::to_string(::getpid() % 10000)) {
    std::string script = std::string(PARLIVOX_SOURCE_DIR) + "/scripts/testnet";
    std::string env = "TN_PREFIX=" + prefix + " ";
    if (std::system((env + script + " check").c_str()) != 0) return;
    std::system((env + script + " down").c_str());
    up = std::system((env + script + " nat 1 --map " + map).c_str()) == 0;
  }
  ~NatNetwork() {
    std::string cmd = "TN_PREFIX=" + prefix + " " + PARLIVOX_SOURCE_DIR + "/scripts/testnet down";
    std::system(cmd.c_str());
  }
  std::string Host(const std::string& h) const { return prefix + "-" + h; }
};

class RoomBehindNat : public ::testing::TestWithParam<const char*> {};

TEST_P(RoomBehindNat, JoinedThroughTheDaddyAndTheContactStep) {
  NatNetwork net(GetParam());
  if (!net.up) GTEST_SKIP() << "this machine does not allow network namespaces (needs root, veth and nftables)";
  auto daddy = StartPeer("Dora", net.Host("t"));    // public, 10.77.0.30
  auto joiner = StartPeer("Jim", net.Host("j"));    // public, 10.77.0.20
  auto hidden = StartPeer("Hal", net.Host("n1"));   // behind the NAT, 10.77.1.11
  ASSERT_TRUE(Connect(*joiner, 3918, "10.77.0.30"));
  ASSERT_TRUE(Connect(*hidden, 3918, "10.77.0.30"));
  // Nobody can reach the hidden peer unasked, so it stays unconfigured.
  EXPECT_EQ(hidden->CountLog("You are properly configured."), 0);

  ASSERT_TRUE(MakeRoom(*hidden, "Den"));
  EXPECT_TRUE(hidden->WaitLog("Notification: Making room in no configuration mode."));
  ASSERT_TRUE(JoinRoom(*joiner, "Den"));
  EXPECT_TRUE(daddy->WaitLog("Redirecting him to..."));
  // The window shows when the join is accepted; the link is whole once both records
  // have crossed, which a slow (sanitized) peer may not have done yet.
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*joiner, "Den", {"Jim", "Hal"}); }));

  joiner->Set("Den", "InText", "hi Hal");
  joiner->Click("Den", "ButtonSendText");
  EXPECT_TRUE(hidden->WaitLog("Jim: hi Hal\n", "Den")) << hidden->Text("Den", "OutText");
  hidden->Set("Den", "InText", "hi Jim");
  hidden->Click("Den", "ButtonSendText");
  EXPECT_TRUE(joiner->WaitLog("Hal: hi Jim\n", "Den")) << joiner->Text("Den", "OutText");
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*joiner, "Den", {"Jim", "Hal"}); }));

  for (auto* p : {joiner.get(), hidden.get(), daddy.get()}) EXPECT_TRUE(p->Quit());
}

INSTANTIATE_TEST_SUITE_P(Mappings, RoomBehindNat, ::testing::Values("preserve", "random"));

}  // namespace
