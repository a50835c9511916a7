// The main window in process: socket binding with port fallback, the log, and the
// dispatch of datagrams by session number, against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "room/wire.h"
#include "net/packet.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/settle.h"
#include "support/udppeer.h"

namespace {

// One main window at a time: the packet's socket is program-wide.
struct MainWindow {
  ParlivoxFrm* frame;
  MainWindow() : frame(new ParlivoxFrm(nullptr)) { frame->Show(); }
  ~MainWindow() {
    frame->Destroy();
    PumpUntil([&] { return !wxTopLevelWindows.Find(frame); });
  }
  std::string Log() const { return frame->OutText->GetValue().utf8_string(); }
};

TEST(MainWindowStart, BindsTheFirstFreePortAndShowsIt) {
  {
    MainWindow w;
    EXPECT_EQ(w.frame->BoundPort(), 3918);
    EXPECT_EQ(w.frame->WxEdit2->GetValue(), "3918");
    EXPECT_EQ(w.Log(), "");
  }
  std::vector<std::unique_ptr<UdpPeer>> taken;
  for (uint16_t port = 3918; port <= 3926; ++port) {
    taken.push_back(std::make_unique<UdpPeer>(port));
    ASSERT_TRUE(taken.back()->Ok());
    if (port == 3918 || port == 3926) {
      MainWindow w;
      EXPECT_EQ(w.frame->BoundPort(), port + 1);
      EXPECT_EQ(w.frame->WxEdit2->GetValue(), wxString::Format("%d", port + 1));
    }
  }
}

TEST(MainWindowStart, NoFreePortLeavesTheWindowOpenWithoutASocket) {
  std::vector<std::unique_ptr<UdpPeer>> taken;
  for (uint16_t port = 3918; port <= 3927; ++port) taken.push_back(std::make_unique<UdpPeer>(port));
  MainWindow w;
  EXPECT_EQ(w.frame->BoundPort(), 0);
  EXPECT_EQ(w.Log(), "Error: Cannot listen on any port.\n");
  EXPECT_EQ(w.frame->me->socket, nullptr);
  EXPECT_TRUE(w.frame->IsShown());
  // Sending with no socket is harmless.
  Packet p;
  p.WriteHead(P_REACHABLE);
  p.Send(w.frame->Net(), *w.frame->me);
}

TEST(MainWindowLog, EveryNoticeIsOneLine) {
  MainWindow w;
  w.frame->NotifyUser(wxString("first"));
  w.frame->NotifyUser(L"second");
  w.frame->NotifyUser(wxString());
  EXPECT_EQ(w.Log(), "first\nsecond\n\n");
}

TEST(MainWindowLog, KeepsTheRecentLinesAndFoldsARepeatedNotice) {
  MainWindow w;
  auto lines = [&] {
    std::string log = w.Log();
    return std::count(log.begin(), log.end(), '\n');
  };
  // Twelve of one notice with another number each time: ten shown, the rest counted.
  for (int i = 0; i < 12; ++i) w.frame->NotifyUser(wxString::Format("Notification: Remote user asked (ID:%d)", i));
  EXPECT_EQ(lines(), 11);
  EXPECT_NE(w.Log().find("(ID:9)\nNotification: The line above came 2 more times.\n"), std::string::npos);
  w.frame->NotifyUser(wxString("Notification: Remote user asked (ID:77)"));
  EXPECT_NE(w.Log().find("(ID:9)\nNotification: The line above came 3 more times.\n"), std::string::npos);
  EXPECT_EQ(lines(), 11);
  // A different line ends the run; a long log keeps its newest lines.
  for (int i = 0; i < 7000; ++i) w.frame->NotifyUser(i % 2 ? wxString::Format("odd %d", i) : wxString("even"));
  EXPECT_LE(lines(), 6000);
  EXPECT_GE(lines(), 5000);
  EXPECT_EQ(w.Log().substr(w.Log().size() - 9), "odd 6999\n");
}

// Lines reach the screen in batches when the event loop is idle. Whatever the batches,
// the trims and the folded count that meet them, the screen ends up with exactly the
// lines a line-by-line box would hold, in order and within the bound.
TEST(MainWindowLog, AFloodReachesTheScreenInOrderAndBounded) {
  MainWindow w;
  LogBox& box = *w.frame->OutText;
  // What the toolkit shows, without writing what waits.
  auto screen = [&] { return box.OnScreen().utf8_string(); };
  auto idle = [&] { return PumpUntil([&] { return !box.Waiting(); }); };
  std::string expected;
  for (int i = 0; i < 7000; ++i) {
    // Alternating words: nothing folds.
    w.frame->NotifyUser(wxString::Format(i % 2 ? "odd %d" : "even %d", i));
    if (i % 997 == 0) PumpFor(5);  // some batches go out mid-flood, between trims
    // The 6001st line trims the box to its last 5000; the last 999 leave it below 6000.
    if (i >= 1001) expected += (i % 2 ? "odd " : "even ") + std::to_string(i) + "\n";
  }
  EXPECT_TRUE(screen().size() < expected.size());  // the last lines wait for idle time
  ASSERT_TRUE(idle());
  ASSERT_TRUE(screen() == expected) << screen().size() << " characters on the screen, " << expected.size() << " expected";

  // A count of repeats that is already on the screen is replaced, not added to; the
  // notices that follow the flood trim it once more.
  std::string notices;
  for (int i = 0; i < 12; ++i) {
    w.frame->NotifyUser(wxString::Format("Notification: Remote user asked (ID:%d)", i));
    if (i < 10) notices += "Notification: Remote user asked (ID:" + std::to_string(i) + ")\n";
  }
  ASSERT_TRUE(idle());
  w.frame->NotifyUser(wxString("Notification: Remote user asked (ID:77)"));
  ASSERT_TRUE(idle());
  std::string tail = "even 6998\nodd 6999\n" + notices + "Notification: The line above came 3 more times.\n";
  std::string shown = screen();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 5009);  // 5000 at the second notice, then 9 more
  ASSERT_GE(shown.size(), tail.size());
  EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
  EXPECT_TRUE(w.Log() == shown);
}

struct DispatchTest : ::testing::Test {
  MainWindow w;
  UdpPeer peer;
  uint16_t port() { return w.frame->BoundPort(); }
  // Sends, then waits until the window has surely read it.
  void SendAndSettle(const std::string& datagram, UdpPeer& from) {
    from.SendTo(port(), datagram);
    ASSERT_TRUE(SettleOnSessionZero(peer, port(), *w.frame->OutText, kMarkerHead));
  }
};

TEST_F(DispatchTest, UnhandledHeadOnSessionZeroIsLogged) {
  peer.SendSession(port(), 0, Head(P_REMOVED_USER));  // a room head, unknown on session 0
  ASSERT_TRUE(PumpUntil([&] { return !w.Log().empty(); }));
  EXPECT_EQ(w.Log(), "Error: Unknown packet recieved from 127.0.0.1 5 15\n");
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(DispatchTest, UnknownSessionsAndMalformedDatagramsAreDropped) {
  const std::string datagrams[] = {
      Hex("01 00 10"),        // session 1: table holds only 0
      Hex("ff ff 10"),        // far past the table
      Hex("00 00"),           // no head
      Hex("00"),              // not even a session number
      std::string(1001, 0),   // longer than any datagram
  };
  for (const auto& d : datagrams) SendAndSettle(d, peer);
  EXPECT_EQ(w.frame->sessions.Count(), 0u);
  EXPECT_TRUE(peer.Drain().empty());
}

TEST_F(DispatchTest, APeerLinkOnlyHearsItsOwnPeer) {
  UdpPeer stranger;
  auto user = std::make_shared<User>();
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(peer.Port());
  Session* s = w.frame->NewSession(user, at);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(w.frame->sessions.Find(s->number), s);

  std::string unknownhead = U16(s->number) + Hex("10");
  stranger.SendTo(port(), unknownhead);
  ASSERT_TRUE(SettleOnSessionZero(peer, port(), *w.frame->OutText, kMarkerHead));
  EXPECT_EQ(w.Log().find("Error: Unknown packet recieved...\n"), std::string::npos);

  peer.SendTo(port(), unknownhead);
  ASSERT_TRUE(PumpUntil([&] { return w.Log().find("Error: Unknown packet recieved...\n") != std::string::npos; }));

  // An ended session hears no one, not even its peer.
  s->Retire();
  w.frame->OutText->Clear();
  SendAndSettle(unknownhead, peer);
  EXPECT_EQ(w.Log(), "");
}

TEST_F(DispatchTest, EndingASessionSendsOneEndToThePeersNumber) {
  auto user = std::make_shared<User>();
  user->session = 0x0203;
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(peer.Port());
  Session* s = w.frame->NewSession(user, at);
  s->End();
  std::string got;
  ASSERT_TRUE(peer.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0x0203) + Head(P_END_SESSION)));
  EXPECT_TRUE(s->trash);
  EXPECT_TRUE(peer.Drain().empty());
}

// Numbers are drawn at random from the whole range: no one learns the number of a
// conversation he is not part of from the numbers he was given himself.
TEST_F(DispatchTest, SessionNumbersCannotBeGuessed) {
  auto user = std::make_shared<User>();
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(peer.Port());
  std::vector<unsigned> order;
  for (int i = 0; i < 200; ++i) {
    Session* s = w.frame->NewSession(user, at);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->number, 0);
    order.push_back(s->number);
  }
  std::set<unsigned> numbers(order.begin(), order.end());
  EXPECT_EQ(numbers.size(), order.size());
  size_t next = 0;
  for (size_t i = 1; i < order.size(); ++i) next += order[i] == order[i - 1] + 1;
  EXPECT_LT(next, 5u);
  EXPECT_LT(*numbers.begin(), 20000u);
  EXPECT_GT(*numbers.rbegin(), 45000u);
}

TEST_F(DispatchTest, SessionNumbersRunOutWithoutWrapping) {
  auto user = std::make_shared<User>();
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(peer.Port());
  std::set<unsigned> numbers;
  for (unsigned i = 0; i < 65535; ++i) {
    Session* s = w.frame->NewSession(user, at);
    ASSERT_NE(s, nullptr);
    numbers.insert(s->number);
  }
  EXPECT_EQ(numbers.size(), 65535u);
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), 65535u);
  EXPECT_EQ(w.frame->NewSession(user, at), nullptr);
  EXPECT_EQ(w.frame->sessions.Count(), 65535u);
  EXPECT_NE(w.Log().find("Error: "), std::string::npos);

  // Ended sessions give their numbers back, and never a live one goes twice.
  for (uint16_t n : {70, 9000, 65535}) w.frame->sessions.Find(n)->Retire();
  std::set<unsigned> reused;
  for (int i = 0; i < 3; ++i) {
    Session* s = w.frame->NewSession(user, at);
    ASSERT_NE(s, nullptr);
    reused.insert(s->number);
    EXPECT_EQ(w.frame->sessions.Find(s->number), s);
    EXPECT_FALSE(s->trash);
  }
  EXPECT_EQ(reused, (std::set<unsigned>{70, 9000, 65535}));
  EXPECT_EQ(w.frame->NewSession(user, at), nullptr);
}

}  // namespace
