// Joining the network against scripted peers on loopback: both sides of the
// handshake byte by byte, version refusal, reachability, unknown heads and
// messages cut short.
#include "tests/net/netfixture.h"

#include <fstream>
#include <sstream>

namespace {

using JoinTest = NetFixture;

TEST_F(JoinTest, AcceptsAJoinerByteByByte) {
  UdpPeer j;
  const uint32_t jid = 0x11223344;
  j.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(7) + U32(0) + U32(jid));
  j.SendSession(port(), 0, Head(P_REACHABLE));

  std::string got;
  ASSERT_TRUE(j.Recv(got));
  const uint16_t n = Fields(got).U16();  // the window's number for the link
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_JOIN_ACCEPTED) + U16(n)));
  ASSERT_TRUE(j.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_YOUR_ADDRESS) + WStr("127.0.0.1")));
  ASSERT_TRUE(j.Recv(got));  // a lone peer takes its first joiner as daddy
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_DADDY) + UserRecord(jid, j.Port(), "Unknown", "127.0.0.1", true)));
  ASSERT_TRUE(j.Recv(got));  // the joiner's P_REACHABLE configured us
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_CONFIGURED) + UserRecord(frame->me->id, 3918, "Unknown", "localhost", false)));
  EXPECT_EQ(Log(),
            "User told me his ID is...287454020\n"
            "Accepted PREQ_JOIN_NETWORK request.\n"
            "Who's yo daddy?\n"
            "Apparantly this guy...\n"
            "Sending my daddy who is-287454020\n"
            "You are properly configured.\n");
  ASSERT_EQ(frame->sessions.Count(), 1u);
  UserPtr link = LinkUser(n);
  EXPECT_EQ(link->session, 7);
  EXPECT_EQ(link->id, jid);
  EXPECT_EQ(frame->me->daddy, link);
  EXPECT_EQ(frame->me->directpeersnum, 1);
  EXPECT_FALSE(frame->me->noconfig);
  ClearLog();

  // The joiner tells us our address; we answer with our record.
  j.SendSession(port(), n, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  ASSERT_TRUE(j.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_USER_INFO) + UserRecord(frame->me->id, 3918, "Unknown", "127.0.0.1", false)));
  EXPECT_EQ(frame->me->host, "127.0.0.1");

  // Its record: we list our direct peers (itself included) back to it.
  j.SendSession(port(), n, Head(P_USER_INFO) + UserRecord(jid, j.Port(), "Jay", "127.0.0.1", true));
  ASSERT_TRUE(j.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_DIRECT_PEER) + UserRecord(jid, j.Port(), "Jay", "127.0.0.1", true)));
  EXPECT_EQ(link->name, "Jay");
  EXPECT_FALSE(link->noconfig);

  // Its own direct peers, its daddy, and one of its peers leaving.
  j.SendSession(port(), n, Head(P_DIRECT_PEER) + UserRecord(0x55, 4000, "Kay", "10.0.0.9", false));
  j.SendSession(port(), n, Head(P_DADDY) + UserRecord(frame->me->id, 3918, "Unknown", "127.0.0.1", false));
  Settle();
  EXPECT_EQ(Log(), "Accepting remote user's information.\nAdded user at address 10.0.0.9\n");
  ASSERT_EQ(link->directpeers.size(), 1u);
  EXPECT_EQ(link->directpeers.front()->host, "10.0.0.9");
  ASSERT_TRUE(link->daddy);
  EXPECT_EQ(link->daddy->id, frame->me->id);
  EXPECT_NE(link->daddy, frame->me);
  j.SendSession(port(), n, Head(P_REMOVED_PEER) + U32(0x55));
  Settle();
  EXPECT_TRUE(link->directpeers.empty());
  ClearLog();

  // A second joiner: our first direct peer is asked to probe it (before its id
  // is read), and it is told our daddy, which stays as it was.
  UdpPeer k;
  k.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(9) + U32(0) + U32(0x66));
  ASSERT_TRUE(j.Recv(got));
  ASSERT_GE(got.size(), 7u);
  EXPECT_EQ(ToHex(got.substr(0, 3)), ToHex(U16(7) + Head(PREQ_PROBE_USER)));
  ByteReader probed = Fields(got);
  EXPECT_NE(probed.U32(), 0x66u);
  EXPECT_EQ(probed.U16(), k.Port());
  EXPECT_EQ(probed.WStr(), "Unknown");
  EXPECT_EQ(probed.WStr(), "127.0.0.1");
  EXPECT_EQ(probed.U8(), 1);
  EXPECT_TRUE(probed.Ok());
  EXPECT_EQ(probed.Left(), 0u);
  ASSERT_TRUE(k.Recv(got));
  const uint16_t n2 = Fields(got).U16();
  EXPECT_NE(n2, n);
  EXPECT_EQ(ToHex(got), ToHex(U16(9) + Head(P_JOIN_ACCEPTED) + U16(n2)));
  ASSERT_TRUE(k.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(9) + Head(P_YOUR_ADDRESS) + WStr("127.0.0.1")));
  ASSERT_TRUE(k.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(9) + Head(P_DADDY) + UserRecord(jid, j.Port(), "Jay", "127.0.0.1", false)));
  EXPECT_EQ(Log(),
            "User told me his ID is...102\n"
            "Accepted PREQ_JOIN_NETWORK request.\n"
            "Who's yo daddy?\n"
            "Sending my daddy who is-287454020\n");
  EXPECT_EQ(frame->me->daddy, link);
  ASSERT_EQ(frame->me->directpeers.size(), 2u);
  EXPECT_EQ(frame->me->directpeers.front(), link);
  EXPECT_EQ(frame->me->directpeers.back(), LinkUser(n2));
  EXPECT_EQ(frame->me->directpeersnum, 2);
}

TEST_F(JoinTest, JoinsThroughConnectByteByByte) {
  UdpPeer a, f;
  frame->UserNameBox->SetValue("Ada");
  frame->WxEdit1->SetValue("localhost");  // a name: looked up off the GUI thread
  frame->WxEdit3->SetValue(wxString::Format("%u", a.Port()));
  Click(frame->WxButton1);

  std::string got;
  ASSERT_TRUE(a.Recv(got));
  const uint16_t n = Fields(got).U16();  // the window's number for the link
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(PREQ_JOIN_NETWORK) + U16(n) + U32(0) + U32(frame->me->id)));
  ASSERT_NE(frame->sessions.Find(n), nullptr);
  ASSERT_TRUE(a.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_REACHABLE)));
  EXPECT_EQ(Log(), "I told him my ID is " + std::to_string(frame->me->id) +
                       "\nNotification: Attempting to connect to remote user...\n");
  ClearLog();

  a.SendSession(port(), n, Head(P_JOIN_ACCEPTED) + U16(5));
  ASSERT_TRUE(a.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(5) + Head(PREQ_ROOM_LIST)));
  ASSERT_TRUE(a.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(5) + Head(P_YOUR_ADDRESS) + WStr("127.0.0.1")));
  EXPECT_EQ(Log(), "Notification: Direct peer request accepted.\n");
  EXPECT_TRUE(frame->connected);
  UserPtr link = LinkUser(n);
  EXPECT_EQ(link->session, 5);
  ASSERT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_EQ(frame->me->directpeers.front(), link);
  EXPECT_TRUE(link->noconfig);

  a.SendSession(port(), n, Head(P_CONFIGURED) + UserRecord(0xA0, a.Port(), "Abe", "127.0.0.1", true));
  a.SendSession(port(), n, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  ASSERT_TRUE(a.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(5) + Head(P_USER_INFO) + UserRecord(frame->me->id, 3918, "Ada", "127.0.0.1", true)));
  EXPECT_FALSE(link->noconfig);  // P_CONFIGURED

  a.SendSession(port(), n, Head(P_DADDY) + UserRecord(frame->me->id, 3918, "Ada", "127.0.0.1", true));
  a.SendSession(port(), n, Head(P_USER_INFO) + UserRecord(0xA0, a.Port(), "Abe", "127.0.0.1", true));
  ASSERT_TRUE(a.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(5) + Head(P_DIRECT_PEER) + UserRecord(0xA0, a.Port(), "Abe", "127.0.0.1", true)));
  EXPECT_EQ(frame->me->daddy, link);
  ASSERT_TRUE(link->daddy);
  EXPECT_EQ(link->daddy->id, frame->me->id);

  // The acceptor asks us to probe a newcomer: it gets P_REACHABLE on its session 0.
  a.SendSession(port(), n, Head(PREQ_PROBE_USER) + UserRecord(0x77, f.Port(), "Fay", "127.0.0.1", true));
  ASSERT_TRUE(f.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_REACHABLE)));

  ClearLog();
  Click(frame->WxButton1);
  EXPECT_EQ(Log(), "Notification: Already connected...\n");
  EXPECT_TRUE(a.Drain().empty());
  EXPECT_EQ(frame->sessions.Count(), 1u);
}

TEST_F(JoinTest, VersionMismatchIsRefusedAndOnlyBelievedFromTheJoinedPeer) {
  std::vector<wxString> shown;
  auto saved = ParlivoxFrm::ShowMessage;
  ParlivoxFrm::ShowMessage = [&](ParlivoxFrm&, const wxString& text) { shown.push_back(text); };

  // As acceptor: the refusal goes to session 0 and nothing else happens.
  UdpPeer old;
  old.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(7) + U32(1) + U32(0x11223344));
  std::string got;
  ASSERT_TRUE(old.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_VERSION_OUT_OF_DATE)));
  Settle();
  EXPECT_EQ(frame->sessions.Count(), 0u);
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(frame->me->daddy);

  // As joiner: a stranger's notice is ignored, the joined peer's is shown once.
  UdpPeer a, stranger;
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(a.Port());
  frame->JoinNetwork(at);
  stranger.SendSession(port(), 0, Head(P_VERSION_OUT_OF_DATE));
  SettleAfter(stranger);
  EXPECT_TRUE(shown.empty());
  a.SendSession(port(), 0, Head(P_VERSION_OUT_OF_DATE));
  a.SendSession(port(), 0, Head(P_VERSION_OUT_OF_DATE));
  SettleAfter(a);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Your version is out of date, please visit localhost to update.");
  ParlivoxFrm::ShowMessage = saved;
}

// Our own P_REACHABLE, sent for a probe, opens a NAT toward the probed peer: its
// P_REACHABLE back proves nothing. One from a peer we never sent to does.
TEST_F(JoinTest, AProbedPeersReachableIsNoProofThatWeCanBeReached) {
  UdpPeer j, probed, stranger;
  const uint16_t link = ScriptedJoin(j, 7, 0x11);
  ASSERT_NE(link, 0);
  ClearLog();
  j.SendSession(port(), link, Head(PREQ_PROBE_USER) + UserRecord(0x77, probed.Port(), "Fay", "127.0.0.1", true));
  std::string got;
  ASSERT_TRUE(probed.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_REACHABLE)));
  probed.SendSession(port(), 0, Head(P_REACHABLE));
  SettleAfter(probed);
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(frame->me->noconfig);
  EXPECT_TRUE(j.Drain().empty());  // no P_CONFIGURED
  stranger.SendSession(port(), 0, Head(P_REACHABLE));
  SettleAfter(stranger);
  EXPECT_EQ(Log(), "You are properly configured.\n");
  EXPECT_FALSE(frame->me->noconfig);
}

TEST_F(JoinTest, ReachableTwiceConfiguresOnce) {
  UdpPeer j, stranger;
  ASSERT_NE(ScriptedJoin(j, 7, 0x11), 0);
  ClearLog();
  stranger.SendSession(port(), 0, Head(P_REACHABLE));
  stranger.SendSession(port(), 0, Head(P_REACHABLE));
  SettleAfter(stranger);
  EXPECT_EQ(Log(), "You are properly configured.\n");
  auto sent = j.Drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0].substr(0, 3)), ToHex(U16(7) + Head(P_CONFIGURED)));
  EXPECT_TRUE(stranger.Drain().empty());
}

TEST_F(JoinTest, UnknownHeadsAreLoggedAndChangeNothing) {
  UdpPeer j;
  uint16_t link = ScriptedJoin(j, 7, 0x11);
  ASSERT_NE(link, 0);
  ClearLog();
  // 16 and 35 are no heads of the protocol; the others are not meant for the session
  // they come on.
  struct Case {
    uint16_t session;
    unsigned char head;
    std::string log;
  } cases[] = {
      {0, 16, "Error: Unknown packet recieved from 127.0.0.1 16 15\n"},
      {0, 35, "Error: Unknown packet recieved from 127.0.0.1 35 15\n"},
      {0, PREQ_PROBE_USER, ""},  // a probe request on session 0 is accepted and does nothing
      {link, 16, "Error: Unknown packet recieved...\n"},
      {link, P_VERSION_OUT_OF_DATE, "Error: Unknown packet recieved...\n"},
      {link, P_REACHABLE, "Error: Unknown packet recieved...\n"},
      {link, PREQ_JOIN_NETWORK, "Error: Unknown packet recieved...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("head " + std::to_string(c.head) + " on session " + std::to_string(c.session));
    j.SendSession(port(), c.session, Head(c.head));
    SettleAfter(j);
    EXPECT_EQ(Log(), c.log);
    ClearLog();
  }
  EXPECT_TRUE(j.Drain().empty());
  EXPECT_EQ(frame->sessions.Count(), 1u);
  EXPECT_EQ(frame->me->directpeersnum, 1);
}

// Every field the network logic keeps, as text, to compare before and after.
std::string Describe(const User& u) {
  std::ostringstream o;
  o << u.id << "|" << u.session << "|" << u.listeningport << "|" << u.name.utf8_string() << "|"
    << u.host.utf8_string() << "|" << u.noconfig << "|" << u.addr.IPAddress().utf8_string() << ":"
    << u.addr.Service() << "|" << u.directpeersnum << "|daddy " << (u.daddy ? std::to_string(u.daddy->id) : "-")
    << "|peers";
  for (const UserPtr& p : u.directpeers) o << " " << p->id;
  return o.str();
}

TEST_F(JoinTest, MessagesCutShortAreDroppedWithoutAnyChange) {
  UdpPeer j, b, c;
  uint16_t link = ScriptedJoin(j, 7, 0x11);
  ASSERT_NE(link, 0);
  j.SendSession(port(), link, Head(P_DADDY) + UserRecord(frame->me->id, 3918, "Me", "127.0.0.1", true));
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(b.Port());
  frame->JoinNetwork(at);  // an open join: accept and redirect are heard on it
  std::string request;
  ASSERT_TRUE(b.RecvHead(PREQ_JOIN_NETWORK, request));
  const uint16_t pending = Fields(request).U16();
  Settle();
  b.Drain(0);
  ClearLog();
  auto snapshot = [&] {
    std::ostringstream o;
    o << Log() << "#" << frame->connected << "#" << frame->pendingjoins.size() << "#" << frame->sessions.Count()
      << "#me " << Describe(*frame->me);
    frame->sessions.ForEach([&](const Session& s) {
      o << "#" << s.number << " " << s.trash << " " << (s.user ? Describe(*s.user) : "-");
      if (s.user && s.user->daddy) o << " dd " << Describe(*s.user->daddy);
    });
    return o.str();
  };
  const std::string before = snapshot();
  const std::string rec = UserRecord(0x99, 4001, "Zed", "127.0.0.1", false);
  struct Case {
    UdpPeer* from;
    uint16_t session;
    std::string message;
  } cases[] = {
      {&c, 0, Head(PREQ_JOIN_NETWORK) + U16(9) + U32(0) + U32(0x99)},
      {&j, link, Head(PREQ_PROBE_USER) + rec},
      {&j, link, Head(P_YOUR_ADDRESS) + WStr("10.1.2.3")},
      {&j, link, Head(P_DIRECT_PEER) + rec},
      {&j, link, Head(P_REMOVED_PEER) + U32(0x11)},
      {&j, link, Head(P_USER_INFO) + rec},
      {&j, link, Head(P_DADDY) + rec},
      {&j, link, Head(P_CONFIGURED) + rec},
      {&b, pending, Head(P_JOIN_ACCEPTED) + U16(3)},
      {&b, pending, Head(P_JOIN_REDIRECT) + U16(c.Port()) + WStr("127.0.0.1")},
  };
  for (const Case& k : cases) {
    for (size_t len = 1; len < k.message.size(); ++len) {
      SCOPED_TRACE(ToHex(k.message.substr(0, len)));
      k.from->SendSession(port(), k.session, k.message.substr(0, len));
      SettleAfter(*k.from);
      ASSERT_EQ(snapshot(), before);
    }
  }
  EXPECT_TRUE(j.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
  EXPECT_TRUE(c.Drain().empty());
}

TEST_F(JoinTest, RedirectMovesTheJoinAndRetiresTheRefusingLink) {
  UdpPeer b, g;
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(b.Port());
  frame->JoinNetwork(at);
  std::string got;
  ASSERT_TRUE(b.RecvHead(PREQ_JOIN_NETWORK, got));
  const uint16_t first = Fields(got).U16();
  ClearLog();
  b.SendSession(port(), first, Head(P_JOIN_REDIRECT) + U16(g.Port()) + WStr("127.0.0.1"));
  ASSERT_TRUE(g.Recv(got));
  const uint16_t second = Fields(got).U16();
  EXPECT_NE(second, first);
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(PREQ_JOIN_NETWORK) + U16(second) + U32(0) + U32(frame->me->id)));
  EXPECT_EQ(Log(), "Being redirected to...\n127.0.0.1:" + std::to_string(g.Port()) + "\nI told him my ID is " +
                       std::to_string(frame->me->id) + "\n");
  EXPECT_TRUE(frame->sessions.Find(first)->trash);
  EXPECT_FALSE(frame->sessions.Find(first)->user);

  // The refusing peer can no longer accept us on the old link.
  b.SendSession(port(), first, Head(P_JOIN_ACCEPTED) + U16(3));
  SettleAfter(b);
  EXPECT_FALSE(frame->connected);
  EXPECT_TRUE(frame->me->directpeers.empty());
}

TEST_F(JoinTest, OnlyAnOpenJoinCanBeAcceptedOrRedirected) {
  UdpPeer j, g;
  uint16_t link = ScriptedJoin(j, 7, 0x11);
  ASSERT_NE(link, 0);
  ClearLog();
  // A joiner that answers its own acceptance, or tries to send us elsewhere.
  j.SendSession(port(), link, Head(P_JOIN_ACCEPTED) + U16(9));
  j.SendSession(port(), link, Head(P_JOIN_REDIRECT) + U16(g.Port()) + WStr("127.0.0.1"));
  SettleAfter(j);
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(frame->connected);
  EXPECT_EQ(LinkUser(link)->session, 7);
  EXPECT_FALSE(frame->sessions.Find(link)->trash);
  EXPECT_EQ(frame->me->directpeersnum, 1);
  EXPECT_TRUE(g.Drain().empty());
}

TEST_F(JoinTest, ConnectRefusesBadPortsAndKeepsTheWindowResponsive) {
  UdpPeer a;
  frame->WxEdit1->SetValue("127.0.0.1");
  for (const char* bad : {"", "abc", "39x8", "0", "70000", "-5", "+80", "123456"}) {
    SCOPED_TRACE(bad);
    ClearLog();
    frame->WxEdit3->SetValue(bad);
    Click(frame->WxButton1);
    EXPECT_EQ(Log().rfind("Error: ", 0), 0u);
    EXPECT_EQ(Log().find('\n'), Log().size() - 1);
  }
  ClearLog();
  frame->WxEdit3->SetValue(wxString::Format(" %u ", a.Port()));
  frame->WxEdit1->SetValue(" ");
  Click(frame->WxButton1);
  EXPECT_EQ(Log().rfind("Error: ", 0), 0u);
  EXPECT_EQ(frame->sessions.Count(), 0u);
  EXPECT_TRUE(a.Drain().empty());
}

// A name look-up may only run where the test has a network of its own (loopback
// alone): it must never reach a real name server.
bool OnlyLoopback() {
  std::ifstream dev("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  while (std::getline(dev, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") return false;
    ++interfaces;
  }
  return interfaces == 1;
}

TEST_F(JoinTest, ConnectToAHostThatDoesNotResolveIsRefused) {
  if (!OnlyLoopback()) GTEST_SKIP() << "needs a network namespace with loopback only";
  frame->WxEdit1->SetValue("no-such-host.invalid");
  frame->WxEdit3->SetValue("3919");
  Click(frame->WxButton1);
  ASSERT_TRUE(WaitLog("\n", 20000));
  EXPECT_EQ(Log(), "Error: Cannot find the host no-such-host.invalid.\n");
  EXPECT_EQ(frame->sessions.Count(), 0u);
}

TEST_F(JoinTest, NameAndPortUpdatesChangeTheRecordAndSendNothing) {
  UdpPeer j;
  const uint16_t link = ScriptedJoin(j, 7, 0x11);
  ASSERT_NE(link, 0);
  ClearLog();
  frame->UserNameBox->SetValue("Bea");
  Click(frame->UpdateNameButton);
  frame->WxEdit2->SetValue("4100");
  Click(frame->Update);
  EXPECT_EQ(frame->me->name, "Bea");
  EXPECT_EQ(frame->me->listeningport, 4100);
  EXPECT_EQ(Log(), "");
  frame->WxEdit2->SetValue("41x");
  Click(frame->Update);
  EXPECT_EQ(frame->me->listeningport, 4100);
  EXPECT_EQ(Log().rfind("Error: ", 0), 0u);
  EXPECT_TRUE(j.Drain().empty());
  // Peers see both in the next record we send.
  j.SendSession(port(), link, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  std::string got;
  ASSERT_TRUE(j.Recv(got));
  ByteReader record = Fields(got);
  record.U32();  // our id
  EXPECT_EQ(record.U16(), 4100);
  EXPECT_EQ(record.WStr(), "Bea");
  EXPECT_EQ(record.WStr(), "127.0.0.1");
  EXPECT_EQ(record.U8(), 1);
  EXPECT_TRUE(record.Ok());
  EXPECT_EQ(record.Left(), 0u);
}

}  // namespace

namespace {

// A joiner whose acceptance got lost asks again: the same request is answered on the
// link made for it; a request on a new number replaces a link that never completed;
// once the link is complete, no second link to the same peer is made.
TEST_F(JoinTest, RepeatedRequestsOfOneJoinerMakeOneLink) {
  UdpPeer j;
  const std::string request7 = Head(PREQ_JOIN_NETWORK) + U16(7) + U32(0) + U32(0x11);
  std::string got;
  uint16_t first = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    j.SendSession(port(), 0, request7);
    ASSERT_TRUE(j.RecvHead(P_JOIN_ACCEPTED, got));
    if (round == 0) first = Fields(got).U16();
    EXPECT_EQ(ToHex(got), ToHex(U16(7) + Head(P_JOIN_ACCEPTED) + U16(first)));
    ASSERT_TRUE(j.RecvHead(P_YOUR_ADDRESS, got));
    ASSERT_TRUE(j.RecvHead(P_DADDY, got));
    EXPECT_EQ(frame->sessions.Count(), 1u);
    EXPECT_EQ(frame->me->directpeers.size(), 1u);
  }

  // It gave up on the first link and asks on its number 8.
  j.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(8) + U32(0) + U32(0x11));
  ASSERT_TRUE(j.RecvHead(P_JOIN_ACCEPTED, got));
  const uint16_t second = Fields(got).U16();
  EXPECT_NE(second, first);
  EXPECT_EQ(ToHex(got), ToHex(U16(8) + Head(P_JOIN_ACCEPTED) + U16(second)));
  EXPECT_TRUE(frame->sessions.Find(first)->trash);
  ASSERT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_EQ(frame->me->directpeers.front(), LinkUser(second));
  EXPECT_EQ(frame->me->daddy, LinkUser(second));

  // Complete: from now on a further request is refused without a word to the peer.
  j.SendSession(port(), second, Head(P_USER_INFO) + UserRecord(0x11, j.Port(), "Jay", "127.0.0.1", false));
  SettleAfter(j);
  j.Drain(0);
  ClearLog();
  j.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(9) + U32(0) + U32(0x11));
  SettleAfter(j);
  EXPECT_EQ(Log(), "Notification: A direct peer asked to join again; no second link is made.\n");
  EXPECT_TRUE(j.Drain().empty());
  EXPECT_EQ(frame->sessions.Count(), 2u);
  EXPECT_EQ(frame->me->directpeers.size(), 1u);
}

// Connect pressed again before the answer sends nothing new.
TEST_F(JoinTest, ConnectWhileAJoinWaitsSendsNothingNew) {
  UdpPeer a;
  frame->WxEdit1->SetValue("127.0.0.1");
  frame->WxEdit3->SetValue(wxString::Format("%u", a.Port()));
  Click(frame->WxButton1);
  std::string got;
  ASSERT_TRUE(a.RecvHead(PREQ_JOIN_NETWORK, got));
  ClearLog();
  Click(frame->WxButton1);
  EXPECT_EQ(Log(), "Notification: Still waiting for the answer to the last Connect; nothing new is sent.\n");
  EXPECT_EQ(frame->sessions.Count(), 1u);
  EXPECT_EQ(frame->pendingjoins.size(), 1u);
}

}  // namespace
