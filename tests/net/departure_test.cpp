// Peers leaving, against scripted peers on loopback: termination signals, the
// neighbours' bookkeeping and the two kinds of tree repair.
#include <utility>

#include "net/constants.h"
#include "tests/net/netfixture.h"

namespace {

using DepartureTest = NetFixture;

std::string EndOn(uint16_t number) { return ToHex(U16(number) + Head(P_END_SESSION)); }

TEST_F(DepartureTest, ClosingSendsOneTerminationSignalPerDirectPeer) {
  UdpPeer p1, p2, p3;
  ASSERT_NE(ScriptedJoin(p1, 21, 1), 0);
  ASSERT_NE(ScriptedJoin(p2, 22, 2), 0);
  ASSERT_NE(ScriptedJoin(p3, 23, 3), 0);
  p1.Drain(0);  // probes of the later joiners
  ClearLog();
  frame->Close(true);
  EXPECT_EQ(Log(), "Sending out termination signals...\nSending out termination signals...\n"
                   "Sending out termination signals...\n");
  std::string got;
  ASSERT_TRUE(p1.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(21));
  ASSERT_TRUE(p2.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(22));
  ASSERT_TRUE(p3.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(23));
}

TEST_F(DepartureTest, ClosingAloneSaysAndSendsNothing) {
  frame->Close(true);
  EXPECT_EQ(Log(), "");
}

TEST_F(DepartureTest, ALeafLeavesItsParent) {
  // We joined P (our daddy, whose daddy is G); L and M joined us.
  UdpPeer p, l, m;
  uint16_t up = JoinScripted(p, 30);
  ASSERT_NE(up, 0);
  p.SendSession(port(), up, Head(P_DADDY) + UserRecord(0x6, 3990, "G", "127.0.0.1", false));
  uint16_t leaf = ScriptedJoin(l, 31, 0x1);
  uint16_t other = ScriptedJoin(m, 32, 0x2);
  ASSERT_NE(leaf, 0);
  ASSERT_NE(other, 0);
  p.Drain();
  ClearLog();

  l.SendSession(port(), leaf, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(l.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(31));
  ASSERT_TRUE(p.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(30) + Head(P_REMOVED_PEER) + U32(0x1)));
  ASSERT_TRUE(m.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(32) + Head(P_REMOVED_PEER) + U32(0x1)));
  EXPECT_EQ(Log(), "Remote user has disconnected...\nIt isn't my job to reconnect...\n");
  EXPECT_EQ(frame->me->directpeersnum, 2);
  EXPECT_EQ(frame->me->directpeers.size(), 2u);
  EXPECT_TRUE(frame->sessions.Find(leaf)->trash);

  // A second end on the same link is dropped.
  ClearLog();
  l.SendSession(port(), leaf, Head(P_END_SESSION));
  SettleAfter(l);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(frame->me->directpeersnum, 2);
  EXPECT_TRUE(l.Drain().empty());
  EXPECT_TRUE(p.Drain().empty());
}

// We hang below P (id 0x50, on our link 30), whose parent is G, and the child (id 1,
// on link 31) hangs below us. Returns our numbers for the two links (0 when one failed).
std::pair<uint16_t, uint16_t> HangBetween(NetFixture& f, UdpPeer& p, UdpPeer& g, UdpPeer& child) {
  const uint16_t up = f.JoinScripted(p, 30);
  if (!up) return {0, 0};
  p.SendSession(f.port(), up, Head(P_USER_INFO) + UserRecord(0x50, p.Port(), "P", "127.0.0.1", false));
  p.SendSession(f.port(), up, Head(P_DADDY) + UserRecord(0x6, g.Port(), "G", "127.0.0.1", false));
  return {up, f.ScriptedJoin(child, 31, 0x1)};
}

TEST_F(DepartureTest, AChildWhoseParentLeavesRejoinsItsGrandparent) {
  UdpPeer p, g, child;
  const auto [up, down] = HangBetween(*this, p, g, child);
  ASSERT_TRUE(up && down);
  const uint32_t pid = 0x50;
  p.Drain();
  ClearLog();

  p.SendSession(port(), up, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(g.Recv(got));
  const uint16_t gp = Fields(got).U16();  // the window's number for the new link
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(PREQ_JOIN_NETWORK) + U16(gp) + U32(0) + U32(frame->me->id)));
  ASSERT_NE(frame->sessions.Find(gp), nullptr);
  EXPECT_FALSE(frame->sessions.Find(gp)->trash);
  EXPECT_TRUE(gp != up && gp != down);
  ASSERT_TRUE(p.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(30));
  ASSERT_TRUE(child.Recv(got));  // children stay attached and hear of the departure
  EXPECT_EQ(ToHex(got), ToHex(U16(31) + Head(P_REMOVED_PEER) + U32(pid)));
  EXPECT_EQ(Log(), "Remote user has disconnected...\nReconnecting...\nI told him my ID is " +
                       std::to_string(frame->me->id) + "\n");
  ASSERT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_EQ(frame->me->directpeersnum, 1);

  // The grandparent accepts: it becomes our first direct peer and daddy.
  g.SendSession(port(), gp, Head(P_JOIN_ACCEPTED) + U16(0x40));
  g.SendSession(port(), gp, Head(P_DADDY) + UserRecord(0x7, 3999, "GG", "127.0.0.1", false));
  SettleAfter(g);
  EXPECT_EQ(frame->me->daddy, LinkUser(gp));
  EXPECT_EQ(frame->me->directpeers.front(), LinkUser(gp));
  EXPECT_EQ(frame->me->directpeersnum, 2);
  // Our child turns to the grandparent should we go: the grandparent is asked to probe
  // it, so that a NAT in front of the grandparent lets the child's join through.
  ASSERT_TRUE(g.RecvHead(PREQ_PROBE_USER, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0x40) + Head(PREQ_PROBE_USER) +
                              UserRecord(0x1, child.Port(), "Unknown", "127.0.0.1", true)));
}

struct RootPairTest : NetFixture {
  UdpPeer j, k, l;
  uint16_t jlink = 0, klink = 0, llink = 0;
  // J joined us first (our daddy, and we are its: the root pair); K and L followed.
  void SetUp() override {
    jlink = ScriptedJoin(j, 41, 0x1);
    ASSERT_NE(jlink, 0);
    j.SendSession(port(), jlink, Head(P_DADDY) + UserRecord(frame->me->id, 3918, "Me", "127.0.0.1", true));
    klink = ScriptedJoin(k, 42, 0x2);
    llink = ScriptedJoin(l, 43, 0x3);
    ASSERT_NE(klink, 0);
    ASSERT_NE(llink, 0);
    SettleAfter(j);
    j.Drain(0);
    ClearLog();
  }
};

TEST_F(RootPairTest, TheSurvivorPromotesTheFirstConfiguredPeer) {
  l.SendSession(port(), llink, Head(P_CONFIGURED) + UserRecord(0x3, l.Port(), "L", "127.0.0.1", false));
  SettleAfter(l);
  j.SendSession(port(), jlink, Head(P_END_SESSION));
  std::string got;
  const std::string daddy = Head(P_DADDY) + UserRecord(0x3, l.Port(), "Unknown", "127.0.0.1", false);
  ASSERT_TRUE(l.RecvHead(P_DADDY, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(43) + daddy));
  ASSERT_TRUE(k.RecvHead(P_DADDY, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(42) + daddy));
  EXPECT_EQ(Log(), "Remote user has disconnected...\n");
  UserPtr promoted = LinkUser(llink);
  EXPECT_EQ(frame->me->daddy, promoted);
  ASSERT_TRUE(promoted->daddy);
  EXPECT_EQ(promoted->daddy->id, frame->me->id);
  EXPECT_NE(promoted->daddy, frame->me);  // a copy, never the local user itself

  // A later P_DADDY on that link replaces the copy and leaves us untouched.
  const wxString myname = frame->me->name;
  const uint32_t myid = frame->me->id;
  l.SendSession(port(), llink, Head(P_DADDY) + UserRecord(0x99, 4000, "Zed", "127.0.0.1", false));
  SettleAfter(l);
  EXPECT_EQ(frame->me->id, myid);
  EXPECT_EQ(frame->me->name, myname);
  EXPECT_EQ(promoted->daddy->id, 0x99u);

  // The departed peer is never reached again, not even when we close.
  EXPECT_TRUE(j.Drain().size() == 1);  // its own end, echoed once
  frame->Close(true);
  EXPECT_TRUE(j.Drain().empty());
}

// Any record a direct peer sends clears our mark of it as unreachable, so the mark
// alone would make a peer behind a NAT our partner at the root; when we go, no one
// could reach it. The peer whose own record says it can be reached is taken, moves to
// the front of our list, and is asked to probe our other children.
TEST_F(RootPairTest, TheSurvivorPrefersAPeerThatSaysItCanBeReached) {
  k.SendSession(port(), klink, Head(P_USER_INFO) + UserRecord(0x2, k.Port(), "K", "127.0.0.1", true));
  l.SendSession(port(), llink, Head(P_USER_INFO) + UserRecord(0x3, l.Port(), "L", "127.0.0.1", false));
  SettleAfter(k);
  SettleAfter(l);
  ASSERT_FALSE(LinkUser(klink)->noconfig);  // the table's rule: K counts as configured too
  k.Drain(0);
  l.Drain(0);
  j.SendSession(port(), jlink, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(k.RecvHead(P_DADDY, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(42) + Head(P_DADDY) + UserRecord(0x3, l.Port(), "L", "127.0.0.1", false)));
  SettleAfter(j);
  EXPECT_EQ(frame->me->daddy, LinkUser(llink));
  EXPECT_EQ(frame->me->directpeers.front(), LinkUser(llink));
  ASSERT_TRUE(l.RecvHead(PREQ_PROBE_USER, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(43) + Head(PREQ_PROBE_USER) + UserRecord(0x2, k.Port(), "K", "127.0.0.1", false)));
}

TEST_F(RootPairTest, WithoutAConfiguredPeerTheSurvivorHasNoDaddy) {
  j.SendSession(port(), jlink, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(j.Recv(got));
  EXPECT_EQ(ToHex(got), EndOn(41));
  SettleAfter(j);
  EXPECT_EQ(Log(), "Remote user has disconnected...\n");
  EXPECT_FALSE(frame->me->daddy);
  for (UdpPeer* p : {&k, &l}) {
    auto sent = p->Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(Msg(sent[0])), ToHex(Head(P_REMOVED_PEER) + U32(0x1)));
  }
  // Later departures stop before the repair.
  k.SendSession(port(), klink, Head(P_END_SESSION));
  SettleAfter(k);
  EXPECT_EQ(Log(), "Remote user has disconnected...\nRemote user has disconnected...\n");
  EXPECT_EQ(frame->me->directpeersnum, 1);
}

TEST_F(DepartureTest, TheCountFollowsTheListWhateverDeparts) {
  UdpPeer a, b;
  // An open join toward A that ends before it was accepted: A was never a direct peer.
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(a.Port());
  frame->JoinNetwork(at);
  std::string request;
  ASSERT_TRUE(a.RecvHead(PREQ_JOIN_NETWORK, request));
  const uint16_t open = Fields(request).U16();
  ASSERT_NE(ScriptedJoin(b, 50, 0x5), 0);
  a.Drain();
  ClearLog();
  a.SendSession(port(), open, Head(P_END_SESSION));
  SettleAfter(a);
  EXPECT_EQ(Log(), "Remote user has disconnected...\n");  // our daddy's daddy is unknown: no repair
  EXPECT_EQ(frame->me->directpeersnum, 1);
  EXPECT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_TRUE(frame->pendingjoins.empty());
  // Its late acceptance is not heard.
  a.SendSession(port(), open, Head(P_JOIN_ACCEPTED) + U16(9));
  SettleAfter(a);
  EXPECT_FALSE(frame->connected);
}

}  // namespace

namespace {

// Our parent leaves and its parent, as we know it, is gone too: the repair turns to
// the other peers we know (here the departed parent's neighbour Q), and when none of
// them answers either it says so and leaves Connect usable.
// Repairs that run at once can hang our parent from a peer below us: its P_DADDY then
// names our child's child. We leave the parent (it sees a child go, as any peer would)
// and repair elsewhere, never through the peers found below us. A new neighbour's
// record goes to the other neighbours, whose picture of what hangs around us this is.
TEST_F(DepartureTest, AParentThatHangsBelowUsIsLeftAndTheTreeRepairedElsewhere) {
  UdpPeer p, g, child, k;
  const auto [up, down] = HangBetween(*this, p, g, child);
  ASSERT_TRUE(up && down);
  const uint32_t pid = 0x50;
  SettleAfter(p);
  p.Drain(0);
  const std::string childrecord = UserRecord(0x1, child.Port(), "C", "127.0.0.1", false);
  child.SendSession(port(), down, Head(P_USER_INFO) + childrecord);
  std::string got;
  ASSERT_TRUE(p.RecvHead(P_DIRECT_PEER, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(30) + Head(P_DIRECT_PEER) + childrecord));
  child.SendSession(port(), down, Head(P_DIRECT_PEER) + UserRecord(0x70, k.Port(), "K", "127.0.0.1", false));
  SettleAfter(child);
  child.Drain(0);
  ClearLog();

  p.SendSession(port(), up, Head(P_DADDY) + UserRecord(0x70, k.Port(), "K", "127.0.0.1", false));
  ASSERT_TRUE(p.RecvHead(P_END_SESSION, got));
  EXPECT_EQ(ToHex(got), EndOn(30));
  ASSERT_TRUE(child.RecvHead(P_REMOVED_PEER, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(31) + Head(P_REMOVED_PEER) + U32(pid)));
  ASSERT_TRUE(g.RecvHead(PREQ_JOIN_NETWORK, got)) << Log();  // the grandparent we knew before
  EXPECT_TRUE(WaitLog("Notification: Our parent hangs from a peer below us; leaving it, or the network would "
                      "close in a circle."))
      << Log();
  ASSERT_EQ(frame->me->directpeers.size(), 1u);  // the child stays, the parent is gone
  EXPECT_EQ(frame->me->directpeers.front()->id, 0x1u);
  // Neither the peer found below us nor the parent that hangs from it is asked.
  ASSERT_TRUE(WaitLog("Notification: No answer from 127.0.0.1:" + std::to_string(g.Port()), 10000)) << Log();
  SettleAfter(child);
  EXPECT_FALSE(k.RecvHead(PREQ_JOIN_NETWORK, got, 500));
  EXPECT_FALSE(p.RecvHead(PREQ_JOIN_NETWORK, got, 500));
}

// Any datagram on a link shows it lives; asking for the room listing (we know no room)
// changes nothing.
std::string KeepAlive() { return Head(PREQ_ROOM_LIST); }

// A circle too long to see: what we pass down to our child comes back up to our parent,
// which tells us the same parent of its own again and again, as steadily as words are
// passed on. We hang between P and the child as in HangBetween, P knowing K as well, and
// both links' handshakes complete; P then tells us the same P_DADDY until we pass one no
// longer down (we hold back, to see whether the row is ours); the child keeps its link
// alive meanwhile. Returns our numbers for the links to P and to the child, or zeros when
// a word of the row was not passed down naming P, or we never held back.
// A row that begins `quietms` after the handshakes is another's.
std::pair<uint16_t, uint16_t> HangAndHearARow(NetFixture& f, UdpPeer& p, UdpPeer& g, UdpPeer& child, UdpPeer& k,
                                              const std::string& word, int quietms = 0) {
  const auto [up, down] = HangBetween(f, p, g, child);
  if (!up || !down) return {0, 0};
  child.SendSession(f.port(), down, Head(P_USER_INFO) + UserRecord(0x1, child.Port(), "C", "127.0.0.1", false));
  p.SendSession(f.port(), up, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  p.SendSession(f.port(), up, Head(P_DIRECT_PEER) + UserRecord(0x70, k.Port(), "K", "127.0.0.1", false));
  f.SettleAfter(p);
  if (!PumpUntil([&, up = up] { return f.frame->FindNewLink(up, f.frame->me->daddy.get()) == nullptr; }))
    return {0, 0};
  if (quietms) PumpFor(quietms);
  p.Drain(0);
  child.Drain(0);
  f.ClearLog();
  std::string got;
  for (int i = 0; i < 24; ++i) {
    child.SendSession(f.port(), down, KeepAlive());
    p.SendSession(f.port(), up, word);
    if (!child.RecvHead(P_DADDY, got, 1600)) return {i >= 6 ? up : uint16_t{0}, i >= 6 ? down : uint16_t{0}};
    if (Fields(got).U32() != 0x50u) return {0, 0};
  }
  return {0, 0};
}

std::string DaddyWord(UdpPeer& g) { return Head(P_DADDY) + UserRecord(0x6, g.Port(), "G", "127.0.0.1", false); }

// The row stops once we hold back: the circle runs through us. We leave the parent (it
// sees a child go), the child stays, and the parent, its parent and its neighbours, all
// below us now, are kept out of the repair.
TEST_F(DepartureTest, OurOwnWordComingBackFromOurParentMakesUsLeaveIt) {
  UdpPeer p, g, child, k;
  ASSERT_NE(HangAndHearARow(*this, p, g, child, k, DaddyWord(g)).first, 0);
  std::string got;
  ASSERT_TRUE(p.RecvHead(P_END_SESSION, got, 8000)) << Log();
  EXPECT_TRUE(WaitLog("Notification: What we tell the peers below us comes back from our parent; leaving it, or "
                      "the network would stay closed in a circle."))
      << Log();
  ASSERT_TRUE(child.RecvHead(P_REMOVED_PEER, got));
  ASSERT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_EQ(frame->me->directpeers.front()->id, 0x1u);
  SettleAfter(child);
  for (UdpPeer* below : {&p, &g, &k}) EXPECT_FALSE(below->RecvHead(PREQ_JOIN_NETWORK, got, 500));
}

// Once we left a circle, its peers all hang below us, however deep. The repair goes on
// to a room's owner Q; should Q hang from one of them (here K, our old parent's
// neighbour), taking Q would close the circle again: we leave Q at once, before any word
// of ours could come back round, and the child stays.
TEST_F(DepartureTest, APeerThatHangsFromTheCircleWeLeftIsLeftAtOnce) {
  UdpPeer p, g, child, k, q;
  const uint16_t down = HangAndHearARow(*this, p, g, child, k, DaddyWord(g)).second;
  ASSERT_NE(down, 0);
  // While we hold back, the child tells us of Q's room.
  child.SendSession(port(), down, Head(P_ROOM_INFO) + RoomRecord(777, 0x90, "Porch", "127.0.0.1", q.Port()));
  std::string got;
  ASSERT_TRUE(p.RecvHead(P_END_SESSION, got, 8000)) << Log();

  ASSERT_TRUE(q.RecvHead(PREQ_JOIN_NETWORK, got, 3000)) << Log();
  const uint16_t mine = Fields(got).U16();
  ClearLog();
  q.SendSession(port(), mine, Head(P_JOIN_ACCEPTED) + U16(0x44));
  q.SendSession(port(), mine, Head(P_DADDY) + UserRecord(0x70, k.Port(), "K", "127.0.0.1", false));
  ASSERT_TRUE(q.RecvHead(P_END_SESSION, got, 1000)) << Log();
  EXPECT_TRUE(WaitLog("Notification: Our parent hangs from a peer below us; leaving it, or the network would "
                      "close in a circle."))
      << Log();
  ASSERT_EQ(frame->me->directpeers.size(), 1u);
  EXPECT_EQ(frame->me->directpeers.front()->id, 0x1u);
}

// The row goes on while we hold back: a circle above us, not ours to open. We stay, and
// pass words down again afterwards.
TEST_F(DepartureTest, ARowOfWordsThatGoesOnWithoutUsLeavesUsWhereWeAre) {
  UdpPeer p, g, child, k;
  const auto [up, down] = HangAndHearARow(*this, p, g, child, k, DaddyWord(g));
  ASSERT_NE(up, 0);
  std::string got;
  bool passed = false;
  for (int i = 0; i < 6 && !passed; ++i) {
    child.SendSession(port(), down, KeepAlive());
    p.SendSession(port(), up, DaddyWord(g));
    passed = child.RecvHead(P_DADDY, got, 1600);
  }
  EXPECT_TRUE(passed);
  EXPECT_FALSE(p.RecvHead(P_END_SESSION, got, 500)) << Log();
  EXPECT_EQ(frame->me->directpeers.size(), 2u);
  EXPECT_EQ(Log().find("comes back"), std::string::npos) << Log();
}

// Our own word would have come back at once: a row that begins some seconds after we
// took the parent runs round a circle above us, and its closer opens it. We pass every
// word on and stay, however long the row.
TEST_F(DepartureTest, ARowThatBeginsLongAfterWeTookOurParentIsNotOurs) {
  UdpPeer p, g, child, k;
  EXPECT_EQ(HangAndHearARow(*this, p, g, child, k, DaddyWord(g), parlivox::kCircleOwnRowMs + 1000).first, 0);
  std::string got;
  EXPECT_FALSE(p.RecvHead(P_END_SESSION, got, 500)) << Log();
  EXPECT_EQ(frame->me->directpeers.size(), 2u);
  ASSERT_TRUE(frame->me->daddy);
  EXPECT_EQ(frame->me->daddy->id, 0x50u);
  EXPECT_EQ(Log().find("comes back"), std::string::npos) << Log();
}

TEST_F(DepartureTest, ARepairWithoutAnswerTriesOtherPeersThenSaysSo) {
  UdpPeer p, g, q;
  uint16_t up = JoinScripted(p, 30);
  ASSERT_NE(up, 0);
  p.SendSession(port(), up, Head(P_USER_INFO) + UserRecord(0x50, p.Port(), "P", "127.0.0.1", false));
  p.SendSession(port(), up, Head(P_DADDY) + UserRecord(0x6, g.Port(), "G", "127.0.0.1", false));
  p.SendSession(port(), up, Head(P_DIRECT_PEER) + UserRecord(0x60, q.Port(), "Q", "127.0.0.1", false));
  p.SendSession(port(), up, Head(P_DIRECT_PEER) + UserRecord(frame->me->id, port(), "Me", "127.0.0.1", true));
  SettleAfter(p);
  ClearLog();

  p.SendSession(port(), up, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(g.RecvHead(PREQ_JOIN_NETWORK, got));  // the grandparent first; it stays silent
  ASSERT_TRUE(WaitLog("Notification: No answer from 127.0.0.1:" + std::to_string(g.Port()), 10000)) << Log();
  ASSERT_TRUE(q.RecvHead(PREQ_JOIN_NETWORK, got, 3000)) << Log();  // then Q, silent as well
  ASSERT_TRUE(WaitLog("Error: ", 10000)) << Log();
  EXPECT_FALSE(frame->connected);
  EXPECT_TRUE(frame->pendingjoins.empty());
  EXPECT_TRUE(frame->me->directpeers.empty());

  // Connect works again.
  q.Drain(0);
  frame->WxEdit1->SetValue("127.0.0.1");
  frame->WxEdit3->SetValue(wxString::Format("%u", q.Port()));
  Click(frame->WxButton1);
  ASSERT_TRUE(q.RecvHead(PREQ_JOIN_NETWORK, got)) << Log();
}

}  // namespace
