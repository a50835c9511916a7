// parlivox-node as a user runs it: the command line, the port it takes, joining a peer
// (one that speaks only the wire tables, and another node), leaving on a signal, and
// joining again after a join that was given up.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/constants.h"
#include "net/wire.h"
#include "nodeprocess.h"
#include "support/bytes.h"

namespace {

// The node's datagrams may come before it has printed a line: time-outs are generous.
constexpr int kWait = 5000;

struct JoinRequest {
  uint16_t theirs = 0;  // the joiner's number for the link
  uint32_t id = 0;
};

bool TakeJoinRequest(WirePeer& s, JoinRequest& j, int timeout_ms) {
  std::string got;
  if (!s.RecvHead(PREQ_JOIN_NETWORK, got, timeout_ms) || Le16At(got, 0) != 0) return false;
  ByteReader r = Fields(got);
  j.theirs = r.U16();
  r.U32();  // version
  j.id = r.U32();
  return r.Ok();
}

// Accepts a join as a lone peer does: the acceptance with our number for the link, the
// address we see, and the joiner itself as our parent.
void AcceptJoin(WirePeer& s, uint16_t nodeport, const JoinRequest& j, uint16_t link) {
  s.Send(nodeport, j.theirs, Head(P_JOIN_ACCEPTED) + U16(link));
  s.Send(nodeport, j.theirs, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  s.Send(nodeport, j.theirs, Head(P_DADDY) + UserRecord(j.id, nodeport, "Node", "127.0.0.1"));
}

// A UDP socket holding a port of the node's range.
struct HeldPort {
  explicit HeldPort(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~HeldPort() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool ok = false;
};

TEST(NodeCommandLine, BadArgumentsExitTwoWithAReason) {
  const std::string longname(parlivox::kMaxNameChars + 1, 'n');
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "0"},       {"--port", "65536"},        {"--port", "39a8"},         {"--port"},
      {"--connect", "host"}, {"--connect", "host:0"},    {"--connect", ":3918"},     {"--connect", "[::1]:3918"},
      {"--name", ""},        {"--name", "  "},           {"--name", longname},       {"--name", "a\nb"},
      {"--room", ""},        {"--bogus"},                {"stray"},                  {"--port", "3918", "--port", "3919"},
      {"--help=yes"},        {"--name", "\xff\xfe"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "] ";
    NodeProcess node(args, true, true);
    EXPECT_EQ(node.WaitExit(kWait), 2) << shown << node.Output();
    EXPECT_NE(node.Output().find("parlivox-node: "), std::string::npos) << shown << node.Output();
    EXPECT_NE(node.Output().find("Usage: parlivox-node"), std::string::npos) << shown;
  }
}

TEST(NodeCommandLine, HelpAndVersionNeedNoDisplay) {
  struct Case {
    std::vector<std::string> args;
    std::string shows;
  };
  for (const Case& c : std::vector<Case>{{{"--help"}, "--connect HOST:PORT"},
                                         {{"--version"}, "parlivox-node " PARLIVOX_VERSION_TEXT},
                                         {{"--port", "1", "--help"}, "Usage: parlivox-node"}}) {
    NodeProcess node(c.args, false, true);
    EXPECT_EQ(node.WaitExit(kWait), 0) << c.args[0];
    EXPECT_NE(node.Output().find(c.shows), std::string::npos) << node.Output();
  }
}

TEST(NodePorts, TakesTheNextFreePortOrSaysWhyNot) {
  HeldPort first(parlivox::kFirstPort);
  ASSERT_TRUE(first.ok);
  {
    NodeProcess node({});
    EXPECT_TRUE(node.WaitLine("Listening on UDP port 3919 ", kWait)) << node.Output();
    node.Signal(SIGTERM);
    EXPECT_EQ(node.WaitExit(kWait), 0);
  }
  {
    // A port asked for by name is that port or none.
    NodeProcess node({"--port", "3918"}, true);
    EXPECT_EQ(node.WaitExit(kWait), 1);
    EXPECT_NE(node.Output().find("cannot listen on UDP port 3918"), std::string::npos) << node.Output();
  }
  std::vector<std::unique_ptr<HeldPort>> rest;
  for (int i = 1; i < parlivox::kPortAttempts; ++i)
    rest.push_back(std::make_unique<HeldPort>(static_cast<uint16_t>(parlivox::kFirstPort + i)));
  NodeProcess node({}, true);
  EXPECT_EQ(node.WaitExit(kWait), 1);
  EXPECT_NE(node.Output().find("cannot listen on any UDP port from 3918 to 3927"), std::string::npos)
      << node.Output();
}

// A peer that knows only the tables: the node joins it through a looked-up name, prints
// the notices, and on SIGTERM says goodbye on the link and exits 0 in time.
TEST(NodeNetwork, JoinsAPeerAndSaysGoodbyeOnSigterm) {
  WirePeer s;
  ASSERT_NE(s.Port(), 0);
  NodeProcess node({"--port", "3920", "--name", "Nodey", "--connect", "localhost:" + std::to_string(s.Port())});
  JoinRequest j;
  ASSERT_TRUE(TakeJoinRequest(s, j, kWait)) << node.Output();
  ASSERT_EQ(s.FromPort(), 3920);
  const uint16_t link = 0x4321;
  AcceptJoin(s, 3920, j, link);
  ASSERT_TRUE(node.WaitLine("Notification: Direct peer request accepted.", kWait)) << node.Output();
  EXPECT_EQ(node.Count("I told him my ID is "), 1) << node.Output();
  // Its record comes on the link, with the name it was given.
  std::string got;
  ASSERT_TRUE(s.RecvHead(P_USER_INFO, got, kWait));
  EXPECT_EQ(Le16At(got, 0), link);
  ByteReader info = Fields(got);
  info.U32();
  info.U16();
  EXPECT_EQ(info.WStr(), "Nodey");

  // What a peer puts into a notice cannot make a line of its own, nor reach the
  // terminal as a control sequence.
  s.Send(3920, j.theirs, Head(P_DIRECT_PEER) + UserRecord(99, 4000, "Eve", "10.0.0.9\nError: forged\x1b[2J"));
  ASSERT_TRUE(node.WaitLine("Added user at address 10.0.0.9", kWait)) << node.Output();
  EXPECT_EQ(node.Count("Added user at address 10.0.0.9 Error: forged?[2J"), 1) << node.Output();
  EXPECT_EQ(node.Output().find("\nError: forged"), std::string::npos) << node.Output();
  EXPECT_EQ(node.Output().find('\x1b'), std::string::npos);

  node.Signal(SIGTERM);
  ASSERT_TRUE(s.RecvHead(P_END_SESSION, got, 3000)) << node.Output();
  EXPECT_EQ(Le16At(got, 0), link);
  EXPECT_EQ(node.WaitExit(3000), 0) << node.Output();
  EXPECT_EQ(node.Count("Sending out termination signals..."), 1) << node.Output();
}

// Two nodes: the second joins the first; when the first is stopped by SIGINT the second
// hears the goodbye and, alone now, plans to join again.
TEST(NodeNetwork, TwoNodesJoinAndOneLeaves) {
  NodeProcess a({"--port", "3918", "--name", "A"});
  ASSERT_TRUE(a.WaitLine("Listening on UDP port 3918", kWait)) << a.Output();
  NodeProcess b({"--port", "3919", "--name", "B", "--connect", "127.0.0.1:3918"});
  ASSERT_TRUE(b.WaitLine("Notification: Direct peer request accepted.", kWait)) << b.Output();
  ASSERT_TRUE(a.WaitLine("Accepted PREQ_JOIN_NETWORK request.", kWait)) << a.Output();
  ASSERT_TRUE(a.WaitLine("Accepting remote user's information.", kWait)) << a.Output();

  a.Signal(SIGINT);
  EXPECT_EQ(a.WaitExit(3000), 0) << a.Output();
  EXPECT_TRUE(b.WaitLine("Remote user has disconnected...", kWait)) << b.Output();
  EXPECT_TRUE(b.WaitLine("Notification: Trying to join through 127.0.0.1:3918 again in 5 s.", kWait))
      << b.Output();
  b.Signal(SIGTERM);
  EXPECT_EQ(b.WaitExit(3000), 0) << b.Output();
}

// A join that gets no answer is given up, then tried again after a pause that grows;
// the attempt that is answered goes through.
TEST(NodeNetwork, AJoinGivenUpIsTriedAgainLater) {
  WirePeer s;
  NodeProcess node({"--port", "3921", "--connect", "127.0.0.1:" + std::to_string(s.Port())});
  const int attempt = parlivox::kGiveUpMs + parlivox::kRejoinFirstMs * 2 + kWait;
  JoinRequest first, second, third;
  ASSERT_TRUE(TakeJoinRequest(s, first, kWait)) << node.Output();
  // The same attempt asks again on the same number; a new attempt on a new one.
  do ASSERT_TRUE(TakeJoinRequest(s, second, attempt)) << node.Output();
  while (second.theirs == first.theirs);
  EXPECT_TRUE(node.WaitLine("the connection attempt is given up", 1000)) << node.Output();
  EXPECT_TRUE(node.WaitLine("again in 5 s.", 1000)) << node.Output();
  do ASSERT_TRUE(TakeJoinRequest(s, third, attempt)) << node.Output();
  while (third.theirs == second.theirs);
  EXPECT_TRUE(node.WaitLine("again in 10 s.", 1000)) << node.Output();

  AcceptJoin(s, 3921, third, 77);
  ASSERT_TRUE(node.WaitLine("Notification: Direct peer request accepted.", kWait)) << node.Output();
  EXPECT_EQ(node.Count("the connection attempt is given up"), 2) << node.Output();
  EXPECT_EQ(node.Count("again in "), 2) << node.Output();
  node.Signal(SIGTERM);
  EXPECT_EQ(node.WaitExit(3000), 0);
}

// A name that does not resolve is reported and tried again; the loop stays responsive.
TEST(NodeNetwork, AnUnknownHostIsReportedAndTriedAgain) {
  NodeProcess node({"--port", "3922", "--connect", "no-such-host.invalid:3918"});
  EXPECT_TRUE(node.WaitLine("Error: Cannot find the host no-such-host.invalid.", kWait * 2)) << node.Output();
  EXPECT_TRUE(node.WaitLine("again in 5 s.", kWait)) << node.Output();
  node.Signal(SIGTERM);
  EXPECT_EQ(node.WaitExit(3000), 0);
}

}  // namespace
