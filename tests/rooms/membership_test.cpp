// Leaving and losing members in process: the five departure cases with their notices,
// the hand-over calls into the main window, closing a window, and text sending.
#include <algorithm>
#include <initializer_list>
#include <set>

#include "net/constants.h"
#include "room/wire.h"
#include "roomengine.h"
#include "support/bytes.h"

namespace {

using DepartureTest = RoomEngineFixture;

// What every remaining neighbour of a leaver hears: its picture corrected, then the
// departure to pass on.
void ExpectToldOfDeparture(Member& m, uint32_t leaver) {
  auto got = m.udp.Drain();
  ASSERT_EQ(got.size(), 2u) << m.name;
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(m.theirs) + Head(P_DROPPED_PEER) + U32(leaver)));
  EXPECT_EQ(ToHex(got[1]), ToHex(U16(m.theirs) + Head(P_REMOVED_USER) + U32(leaver)));
}

// The father's account of his links, as a joiner hears it.
void PictureLinks(RoomEngineFixture& f, Member& father, const std::vector<std::pair<uint32_t, std::string>>& links) {
  for (auto& [id, name] : links) f.Send(father, Head(P_ADDED_PEER) + Rec(id, 4000, name));
}

TEST_F(DepartureTest, OwnerLosesASon) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  Send(a, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(a.udp.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(a.theirs) + Head(P_END_SESSION)));
  ExpectToldOfDeparture(b, 0xA1);
  EXPECT_EQ(Log(w), "//I own the room.\n");
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Bob"}));
  EXPECT_EQ(w->me->directpeersnum, 1);
  EXPECT_TRUE(a.session->trash);
  // Nothing more from the leaver reaches the window.
  Send(a, Head(P_TEXT) + WStr("Ann: still here?"));
  EXPECT_EQ(Log(w), "//I own the room.\n");
}

TEST_F(DepartureTest, MemberLosesASon) {
  RoomSide* w = OpenRoom(false);
  Member& f = Link(w, 7777, "Owen");
  Member& s = Link(w, 0x55, "Sam");
  Send(s, Head(P_END_SESSION));
  ExpectToldOfDeparture(f, 0x55);
  EXPECT_EQ(Log(w), "//He was not my father\n");
  EXPECT_TRUE(w->connected);
  EXPECT_EQ(w->me->directpeersnum, 1);
}

TEST_F(DepartureTest, FirstSonOfTheOwnerInheritsTheRoom) {
  net->me->noconfig = false;  // configured: the room can be announced from here
  RoomSide* w = OpenRoom(false);
  w->room->port = 5555;
  Member& owner = Link(w, 7777, "Owen");
  Member& son = Link(w, 0x55, "Sam");
  PictureLinks(*this, owner, {{w->me->id, "Ada"}, {0x77, "Quinn"}});
  Send(owner, Head(P_END_SESSION));
  ExpectToldOfDeparture(son, 7777);
  EXPECT_EQ(Log(w), "P_ADDED_PEERAda\nP_ADDED_PEERQuinn\n//I am his first son so I inherit the room\n");
  EXPECT_EQ(w->room->userid, net->me->id);
  EXPECT_EQ(w->room->port, net->me->listeningport);
  EXPECT_NE(MainLog().find("Notification: Making room in configured mode."), std::string::npos);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Sam"}));
  EXPECT_TRUE(w->connected);
  // From now on it owns the room.
  Send(son, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(son.udp.Recv(got));  // the answering end of the link
  EXPECT_NE(Log(w).find("//I own the room.\n"), std::string::npos);
}

TEST_F(DepartureTest, HeirThatCannotAnnounceKeepsTheRoomAndSaysSo) {
  RoomSide* w = OpenRoom(false);  // in no network, not configured
  RoomPtr room = w->room;
  Member& owner = Link(w, 7777, "Owen");
  PictureLinks(*this, owner, {{w->me->id, "Ada"}});
  Send(owner, Head(P_END_SESSION));
  std::string got;
  ASSERT_TRUE(owner.udp.Recv(got));  // the answering end of the link
  EXPECT_NE(Log(w).find("//I am his first son so I inherit the room\nError: "), std::string::npos);
  EXPECT_EQ(w->room, room);
  EXPECT_EQ(w->room->name, "Lobby");
}

TEST_F(DepartureTest, OtherSonsOfTheOwnerWaitAndRejoinTheHeirWhenAnnounced) {
  FakePeer heir = Peer();
  RoomSide* w = OpenRoom(false);
  Member& owner = Link(w, 7777, "Owen");
  Member& son = Link(w, 0x55, "Sam");
  PictureLinks(*this, owner, {{0x66, "Pat"}, {w->me->id, "Ada"}});
  Send(owner, Head(P_END_SESSION));
  ExpectToldOfDeparture(son, 7777);
  EXPECT_NE(Log(w).find("P_ADDED_PEERAda\n//I am not his first son, so I have to wait for the room to be "
                        "inherited\n"),
            std::string::npos);
  EXPECT_FALSE(w->connected);

  // The heir's announcement has rewritten the shared record.
  w->room->userid = 0x66;
  w->room->port = heir.Port();
  w->OnOwnershipChange();
  std::string got;
  ASSERT_TRUE(heir.Recv(got));
  EXPECT_EQ(ToHex(got.substr(0, 3)), ToHex(U16(0) + Head(PREQ_JOIN_ROOM)));
  EXPECT_TRUE(heir.Drain().empty());

  // The heir accepts: it becomes the father, ahead of the son who stayed.
  Member& p = Attach(w, 0x66, "Pat");
  Send(p, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(p, Head(P_PEER_RECORD) + p.Record());
  Received(p);
  ASSERT_EQ(w->me->directpeers.size(), 2u);
  EXPECT_EQ(w->me->directpeers.front()->id, 0x66u);
  // So the son leaving later is a son, not a father to rejoin after.
  Send(son, Head(P_END_SESSION));
  EXPECT_NE(Log(w).find("//He was not my father\n"), std::string::npos);
  EXPECT_TRUE(heir.Drain().empty());
}

// The owner and his heir leave in the same moment: the sons go down the owner's order,
// and the next one takes the room, or is asked by those after him.
TEST_F(DepartureTest, TheNextSonStandsInForAnHeirThatDoesNotAnswer) {
  for (bool second : {true, false}) {
    SCOPED_TRACE(second ? "Ada is next in line" : "Quinn is next in line, then Ada");
    net->me->noconfig = false;
    FakePeer pat = Peer(), quinn = Peer();
    RoomSide* w = OpenRoom(false, second ? "Hall" : "Den");
    Member& owner = Link(w, 7777, "Owen");
    std::vector<std::pair<uint32_t, std::string>> order = {{0x66, "Pat"}, {w->me->id, "Ada"}};
    if (!second) order.insert(order.begin() + 1, {0x77, "Quinn"});
    for (auto& [id, name] : order)
      Send(owner, Head(P_ADDED_PEER) + Rec(id, id == 0x66 ? pat.Port() : quinn.Port(), name));
    Send(owner, Head(P_END_SESSION));
    std::string got;
    ASSERT_TRUE(owner.udp.Recv(got));  // the answering end of the link
    ASSERT_FALSE(w->connected);

    long long now = clock.now;
    w->CheckLinks(now);  // the wait for the heir's announcement begins
    now += parlivox::kInheritWaitMs;
    w->CheckLinks(now);
    ASSERT_TRUE(pat.RecvHead(PREQ_JOIN_ROOM, got));  // the heir, who left as well
    net->CheckRoomJoins(now + parlivox::kGiveUpMs);
    w->CheckLinks(clock.now);
    if (second) {
      EXPECT_NE(Log(w).find("//The heir did not answer, so I am next in line and inherit the room\n"),
                std::string::npos);
      EXPECT_EQ(w->room->userid, net->me->id);
      EXPECT_TRUE(w->connected);
      EXPECT_TRUE(w->Attached());
    } else {
      EXPECT_NE(Log(w).find("//The heir did not answer, so I ask the next in line: Quinn\n"), std::string::npos);
      EXPECT_TRUE(quinn.RecvHead(PREQ_JOIN_ROOM, got));
      EXPECT_NE(w->room->userid, net->me->id);
    }
    w->Leave();
  }
}

TEST_F(DepartureTest, SonOfALeaverWhoDidNotOwnTheRoomRejoinsAtOnce) {
  FakePeer roomhost = Peer();
  RoomSide* w = OpenRoom(false);
  w->room->port = roomhost.Port();
  Member& father = Link(w, 0x44, "Rex");
  Member& son = Link(w, 0x55, "Sam");
  // A window linked below its father ignores announcements.
  w->OnOwnershipChange();
  EXPECT_TRUE(roomhost.Drain().empty());

  Send(father, Head(P_END_SESSION));
  ExpectToldOfDeparture(son, 0x44);
  EXPECT_EQ(Log(w), "//He did not own the room, so I can just rejoin the room and get a new daddy\n");
  EXPECT_TRUE(w->connected);
  std::string got;
  ASSERT_TRUE(roomhost.Recv(got));
  EXPECT_EQ(ToHex(got.substr(0, 3)), ToHex(U16(0) + Head(PREQ_JOIN_ROOM)));
  // On its way back it asked the room's address as it stood; a new owner announced now
  // is asked instead (the old one may have left in the same moment).
  FakePeer newhost = Peer();
  w->room->port = newhost.Port();
  w->OnOwnershipChange();
  ASSERT_TRUE(newhost.Recv(got));
  EXPECT_EQ(ToHex(got.substr(0, 3)), ToHex(U16(0) + Head(PREQ_JOIN_ROOM)));
}

// A member that has just joined waits for its father's record. Only the link its join
// was accepted on falling silent means the father is lost; another link of ours that
// was never answered (one made for a joiner that went elsewhere) does not, or the member
// would join again beside its father and hang from two.
TEST_F(DepartureTest, OnlyTheLinkOurJoinWasAcceptedOnFallingSilentMakesUsJoinAgain) {
  FakePeer roomhost = Peer();
  RoomSide* w = OpenRoom(false);
  w->room->port = roomhost.Port();
  const long long start = clock.now;
  Member& stray = Attach(w, 0x66, "Stu", false);
  clock.now = start + parlivox::kGiveUpMs - 1000;
  Member& father = Attach(w, 0x44, "Rex", true);
  w->Joined(father.session->number);

  clock.now = start + parlivox::kGiveUpMs;
  w->CheckLinks(clock.now);
  EXPECT_TRUE(stray.session->trash);
  EXPECT_FALSE(father.session->trash);
  EXPECT_EQ(Log(w), "");
  EXPECT_TRUE(roomhost.Drain().empty());

  clock.now = start + 2 * parlivox::kGiveUpMs;
  w->CheckLinks(clock.now);
  EXPECT_TRUE(father.session->trash);
  EXPECT_EQ(Log(w), "//The member I joined through never answered, so I rejoin the room\n");
  std::string got;
  ASSERT_TRUE(roomhost.Recv(got));
  EXPECT_EQ(ToHex(got.substr(0, 3)), ToHex(U16(0) + Head(PREQ_JOIN_ROOM)));
}

using CloseTest = RoomEngineFixture;

TEST_F(CloseTest, EndsEachLiveLinkOnceAndTellsTheMainWindowBeforeFreeing) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  Member& c = Link(w, 0xC3, "Cid");
  Send(c, Head(P_END_SESSION));  // Cid left earlier
  a.udp.Drain();
  b.udp.Drain();
  c.udp.Drain();
  Send(a, Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee"));
  Send(a, Head(P_ADDED_PEER) + Rec(0xE5, 4000, "Eve"));
  b.udp.Drain();
  std::weak_ptr<User> dee = w->Members().back();
  std::weak_ptr<User> eve = a.session->user->directpeers.back();
  ASSERT_FALSE(dee.expired());
  ASSERT_FALSE(eve.expired());

  w->Leave();
  for (Member* m : {&a, &b}) {
    auto got = m->udp.Drain();
    ASSERT_EQ(got.size(), 1u) << m->name;
    EXPECT_EQ(ToHex(got[0]), ToHex(U16(m->theirs) + Head(P_END_SESSION)));
  }
  EXPECT_TRUE(c.udp.Drain().empty());
  // The owner still had links when the main window heard of the close: the room stays.
  EXPECT_EQ(MainLog().find("Removing the room."), std::string::npos);
  EXPECT_TRUE(net->currentrooms.empty());
  EXPECT_TRUE(dee.expired());
  EXPECT_TRUE(eve.expired());
}

TEST_F(CloseTest, AnOwnerAloneWithdrawsTheRoom) {
  RoomSide* w = OpenRoom(true);
  w->Leave();
  EXPECT_NE(MainLog().find("Removing the room."), std::string::npos);
}

// Closed with members, the room goes on under the heir. Should the heir's word miss us,
// our list still names us as the owner: a neighbour asking for the listing is not told
// so (it would take it for the owner taking the room again), nor one with an older record.
TEST_F(CloseTest, ARoomLeftToTheHeirIsNotToldAsOurs) {
  RoomSide* w = OpenRoom(true);
  net->rooms.AddRoom(w->room);
  const uint32_t roomid = w->RoomId();
  Link(w, 0xA1, "Ann");
  w->Leave();
  ASSERT_TRUE(net->rooms.Find(roomid));
  ASSERT_EQ(net->rooms.Find(roomid)->userid, net->me->id);

  FakePeer newcomer = Peer();
  net->Deliver(newcomer, 0, Head(PREQ_JOIN_NETWORK) + U16(0x4242) + U32(parlivox::kVersion) + U32(0x5151));
  std::string got;
  ASSERT_TRUE(newcomer.RecvHead(P_JOIN_ACCEPTED, got));
  const uint16_t ours = Le16At(got, 3);
  net->Deliver(newcomer, ours, Head(PREQ_ROOM_LIST));
  EXPECT_FALSE(newcomer.RecvHead(P_ROOM_INFO, got)) << ToHex(got);

  // A record from before we took the room (its owner replaced, as we remember) is
  // answered only with a newer one, and ours is no newer.
  net->rooms.NoteReplacedOwner(roomid, 0x7777, clock.now);
  net->Deliver(newcomer, ours,
               Head(P_ROOM_INFO) + U32(roomid) + U32(0x7777) + WStr("Lobby") + WStr("127.0.0.1") + U16(3918));
  EXPECT_FALSE(newcomer.RecvHead(P_ROOM_INFO, got)) << ToHex(got);
}

TEST_F(CloseTest, LeavingTheNetworkLeavesEveryRoom) {
  RoomSide* w = OpenRoom(false);
  Member& a = Link(w, 7777, "Owen");
  net->Leave();
  std::string got;
  ASSERT_TRUE(a.udp.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(a.theirs) + Head(P_END_SESSION)));
  EXPECT_TRUE(net->seen.closed.count(w));
  EXPECT_TRUE(net->currentrooms.empty());
  EXPECT_TRUE(a.udp.Drain().empty());
}

// A view that counts what its room tells it.
struct CountingView : Observer {
  int lines = 0, closed = 0, gone = 0;
  void OnRoomLog(RoomSide&, const wxString&) override { ++lines; }
  void OnChatLine(RoomSide&, const wxString&) override { ++lines; }
  void OnRoomClosed(RoomSide&) override { ++closed; }
  void OnRoomGone(RoomSide&) override { ++gone; }
};

// A left room says it is closed once and nothing after, even to datagrams still on
// their way, and is freed by the engine at its next step; a room still held when the
// engine goes tells its view to forget it. Either way no view holds a room that is gone.
TEST_F(CloseTest, ALeftRoomFallsSilentAndIsFreedAndOneTheEngineDropsTellsItsView) {
  CountingView view;
  RoomSide* w = OpenRoom(true);
  w->SetObserver(&view);
  Member& a = Link(w, 0xA1, "Ann");
  std::weak_ptr<User> record = w->me;
  const uint16_t link = a.session->number;
  w->Leave();
  w->Leave();  // a second close changes nothing
  EXPECT_EQ(view.closed, 1);
  EXPECT_EQ(a.udp.Drain().size(), 1u);
  view.lines = 0;
  net->Deliver(a.udp, link, Head(P_TEXT) + WStr("Ann: still there?"));
  net->Tick();
  EXPECT_EQ(view.lines, 0);
  EXPECT_EQ(view.gone, 0);
  EXPECT_TRUE(record.expired());
  EXPECT_TRUE(net->RoomSides().empty());

  CountingView kept;
  RoomSide* held = OpenRoom(false, "Kept");
  held->SetObserver(&kept);
  net.reset();
  EXPECT_EQ(kept.gone, 1);
  EXPECT_EQ(kept.closed, 0);
}

// Word of members is sent again as it then stands, so that one lost datagram does not
// leave a member unlisted or a departed one listed for good. The main window's timer
// is stopped by the fixture; the tests tick the window themselves.
struct MemberWordTest : RoomEngineFixture {
  long long later = 0;
  void Tick(RoomSide* w) {
    later = std::max(later, clock.now) + parlivox::kResendMs;
    w->CheckLinks(later);
  }
  // Ticks until the member lists sent to new links have all gone, and drops them.
  void PastTheLists(RoomSide* w, std::initializer_list<Member*> links) {
    for (int i = 0; i < parlivox::kListEchoes; ++i) Tick(w);
    for (Member* m : links) Words(*m);
  }
  // What `m` got, without the questions whether it is still there (its link is silent).
  std::deque<std::string> Words(Member& m) {
    std::deque<std::string> got = m.udp.Drain();
    const std::string probe = U16(m.theirs) + Head(P_SEEN_ADDRESS);
    got.erase(std::remove_if(got.begin(), got.end(), [&](const std::string& d) { return d.rfind(probe, 0) == 0; }),
              got.end());
    return got;
  }
};

TEST_F(MemberWordTest, ArrivalsAndDeparturesAreSentAgainAsTheyThenStand) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  PastTheLists(w, {&a, &b});

  const std::string dee = Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee");
  Send(a, dee);
  ASSERT_EQ(Words(b).size(), 1u);
  Tick(w);
  auto got = Words(b);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(b.theirs) + dee));
  EXPECT_TRUE(Words(a).empty());  // the side the news came from

  // Dee leaves before the last repeat: the repeat says so, never that she is here.
  Send(a, Head(P_REMOVED_USER) + U32(0xD4));
  Words(b);
  Tick(w);
  for (int i = 0; i < parlivox::kMemberEchoes + 1; ++i) Tick(w);
  got = Words(b);
  ASSERT_FALSE(got.empty());
  for (const std::string& d : got) EXPECT_EQ(ToHex(d), ToHex(U16(b.theirs) + Head(P_REMOVED_USER) + U32(0xD4)));
  EXPECT_LE(got.size(), size_t(parlivox::kMemberEchoes + 1));
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob"}));
}

TEST_F(MemberWordTest, ANewLinkIsSentTheListAgainAndItsListMayNotBringBackTheDeparted) {
  // Dee's departure is heard before the link to Cid is made, or just after (the link's
  // list and the word that she left cross on the wire).
  for (bool leftfirst : {true, false}) {
    SCOPED_TRACE(leftfirst ? "Dee left before the link" : "Dee left as the link was made");
    RoomSide* w = OpenRoom(true, leftfirst ? "Hall" : "Den");
    Member& a = Link(w, 0xA1, "Ann");
    Send(a, Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee"));
    auto leaves = [&] { Send(a, Head(P_REMOVED_USER) + U32(0xD4)); };
    if (leftfirst) leaves();
    Member& c = Link(w, 0xC3, "Cid");
    if (!leftfirst) leaves();
    Tick(w);
    auto got = Received(c);
    auto heard = [&](const std::string& word) {
      return std::any_of(got.begin(), got.end(),
                         [&](const std::string& d) { return d.rfind(U16(c.theirs) + word, 0) == 0; });
    };
    EXPECT_TRUE(heard(Head(P_ADDED_USER) + U32(w->me->id)));
    EXPECT_TRUE(heard(Head(P_ADDED_USER) + U32(0xA1)));
    EXPECT_TRUE(heard(Head(P_REMOVED_USER) + U32(0xD4)));
    a.udp.Drain();

    // Cid's part of the room had not heard that Dee left: its list is not believed...
    // (It comes a moment after Ann's word of Dee, so it is no copy that went round.)
    clock.now += parlivox::kDuplicateWindowMs;
    Send(c, Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee"));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Cid"}));
    EXPECT_TRUE(a.udp.Drain().empty());
    // ...but what it says once the link is no longer new, and the departure no longer
    // just now, is (Dee came back there). Its repeats come kResendMs apart; the same
    // bytes sooner on another link would be taken for a copy that went round a circle.
    c.session->since -= parlivox::kFreshLinkMs;
    clock.now += std::max(parlivox::kDepartureHoldMs, parlivox::kDuplicateWindowMs);
    Send(c, Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee"));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Cid", "Dee"}));
    EXPECT_EQ(a.udp.Drain().size(), 1u);
  }
}

TEST_F(MemberWordTest, AWordThatALinkedMemberLeftIsAnsweredWithItsRecord) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  PastTheLists(w, {&a, &b});
  for (uint32_t id : {0xB2u, w->me->id}) {
    Send(a, Head(P_REMOVED_USER) + U32(id));
    auto got = a.udp.Drain();
    ASSERT_EQ(got.size(), 1u);
    User& here = id == 0xB2u ? *b.session->user : *w->me;
    EXPECT_EQ(ToHex(got[0]), ToHex(U16(a.theirs) + Head(P_ADDED_USER) + RecordOf(here)));
  }
  EXPECT_TRUE(b.udp.Drain().empty());
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob"}));
  // Said again a little later: Ann's side believes no word of a member for a moment
  // after taking it for gone.
  Tick(w);
  auto again = Words(a);
  for (uint32_t id : {0xB2u, w->me->id}) {
    const std::string word = U16(a.theirs) + Head(P_ADDED_USER) + U32(id);
    EXPECT_TRUE(std::any_of(again.begin(), again.end(), [&](const std::string& d) { return d.rfind(word, 0) == 0; }))
        << id;
  }
}

// A link is sent the member list again for a while after it was made, but never the
// members it told of itself: that word coming back here after they left (their link
// left with them, and nobody could say so) would list them again for good.
TEST_F(MemberWordTest, AListSentAgainLeavesOutTheMembersTheLinkToldOf) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Send(a, Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam"));  // Sam hangs below Ann
  Member& c = Link(w, 0xC3, "Cid");
  std::deque<std::string> toann, tocid;
  for (int i = 0; i < parlivox::kListEchoes; ++i) {
    Tick(w);
    for (const std::string& d : Words(a)) toann.push_back(d);
    for (const std::string& d : Words(c)) tocid.push_back(d);
  }
  auto told = [](const std::deque<std::string>& got, const Member& m, uint32_t id) {
    return std::count_if(got.begin(), got.end(), [&](const std::string& d) {
      return d.rfind(U16(m.theirs) + Head(P_ADDED_USER) + U32(id), 0) == 0;
    });
  };
  EXPECT_GT(told(toann, a, w->me->id), 0);  // the list did go to Ann again
  EXPECT_EQ(told(toann, a, 0x55), 0);
  EXPECT_GT(told(tocid, c, 0x55), 0);
}

// A word that a member is here, sent before it left and still on its way when its
// departure is heard, must not bring it back for good.
TEST_F(MemberWordTest, AWordStillOnItsWayWhenAMemberLeftDoesNotBringItBack) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  a.session->since -= parlivox::kFreshLinkMs;  // old links: this is not a new link's list
  b.session->since -= parlivox::kFreshLinkMs;
  const std::string dee = Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee");
  Send(a, dee);
  Send(b, Head(P_REMOVED_USER) + U32(0xD4));
  Words(a);
  Words(b);
  Send(a, dee);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob"}));
  for (const std::string& d : Words(b)) ADD_FAILURE() << ToHex(d);
}

// A link whose goodbye was lost, or whose peer died, carries nothing more: it is asked
// for its peer's record, and ended as if the peer had left when no answer comes.
TEST_F(MemberWordTest, ASilentLinkIsAskedThenTakenForGone) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  const long long start = clock.now;
  clock.now = start + parlivox::kSilentLinkMs;
  w->CheckLinks(clock.now);
  for (Member* m : {&a, &b}) {
    auto got = m->udp.Drain();
    ASSERT_FALSE(got.empty()) << m->name;
    EXPECT_EQ(ToHex(got.back()), ToHex(U16(m->theirs) + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1")));
  }
  // Bob answers at once; Ann does not.
  Send(b, Head(P_PEER_RECORD) + b.Record());
  clock.now = start + parlivox::kSilentLinkMs + parlivox::kGiveUpMs;
  w->CheckLinks(clock.now);
  std::string got;
  ASSERT_TRUE(a.udp.RecvHead(P_END_SESSION, got));
  EXPECT_TRUE(a.session->trash);
  EXPECT_FALSE(b.session->trash);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Bob"}));
  EXPECT_NE(Log(w).find("Ann stopped answering; I take it that he left\n//I own the room.\n"), std::string::npos);
  ASSERT_TRUE(b.udp.RecvHead(P_REMOVED_USER, got));
  EXPECT_EQ(ToHex(got), ToHex(U16(b.theirs) + Head(P_REMOVED_USER) + U32(0xA1)));
}

// The members linked to one who left are taken off this window's list after a while,
// unless linked here: one that left at the same moment (its goodbye met a closed window)
// is gone. That is a guess, so the room is never told; one that is still in the room is
// listed again by the next word of it, here or sent before the wait ran out. A link made
// after the departure is no such word: its list repeats what it was told, by this side
// too, and would keep a member that left for good on every list of the room.
TEST_F(MemberWordTest, AMemberBelowALeaverThatNeverComesBackIsTakenOffHereOnly) {
  enum Case { kGone, kLinkedHere, kWordBeforeTheWait, kWordAfterTheWait, kListOfALinkMadeSince };
  for (Case c : {kGone, kLinkedHere, kWordBeforeTheWait, kWordAfterTheWait, kListOfALinkMadeSince}) {
    SCOPED_TRACE(c);
    RoomSide* w = OpenRoom(true, "Room" + std::to_string(c));
    Member& a = Link(w, 0xA1, "Ann");
    Member& b = Link(w, 0xB2, "Bob");
    PictureLinks(*this, a, {{w->me->id, "Ada"}, {0x55, "Sam"}});
    Send(a, Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam"));
    Send(a, Head(P_END_SESSION));
    Member* sam = c == kLinkedHere ? &Link(w, 0x55, "Sam") : nullptr;
    Member* cid = c == kListOfALinkMadeSince ? &Link(w, 0xC3, "Cid") : nullptr;
    b.session->since -= parlivox::kFreshLinkMs;
    auto samIsHere = [&](Member& from) {
      clock.now += parlivox::kDuplicateWindowMs;
      Send(from, Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam"));  // he rejoined below Bob, or Cid was told of him
    };
    if (c == kWordBeforeTheWait) samIsHere(b);
    if (cid) samIsHere(*cid);
    Words(b);
    const long long later = clock.now + parlivox::kReturnWaitMs;
    b.session->heardat = later;  // the links have not gone silent meanwhile
    for (Member* m : {sam, cid})
      if (m) m->session->heardat = later;
    w->CheckLinks(later);
    // Never said as a departure; said as a link dropped, which a peer that knows only
    // the plain messages finds nothing to correct by, and members of this version take
    // for the guess.
    auto got = Words(b);
    for (const std::string& d : got) EXPECT_NE(d.substr(2), Head(P_REMOVED_USER) + U32(0x55));
    const std::string guess = U16(b.theirs) + Head(P_DROPPED_PEER) + U32(0x55);
    const bool listed = c == kLinkedHere || c == kWordBeforeTheWait;
    EXPECT_EQ(std::count(got.begin(), got.end(), guess), listed ? 0 : 1);
    std::vector<std::string> names{"Ada", "Bob"};
    if (listed) names.push_back("Sam");
    if (cid) names.push_back("Cid");
    EXPECT_EQ(Names(w), names);
    if (c == kWordAfterTheWait) {
      samIsHere(b);
      EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Bob", "Sam"}));
    }
    w->Leave();
  }
}

// A link's guess that a member left: taken and passed on, unless this member knows
// better (it is the one, or is linked to it), when the link is told so.
TEST_F(MemberWordTest, AGuessThatAMemberLeftIsPassedOnOrAnswered) {
  enum Case { kListed, kMyself, kLinkedHere, kPictured };
  for (Case c : {kListed, kMyself, kLinkedHere, kPictured}) {
    SCOPED_TRACE(c);
    later = 0;  // each case on links just made
    RoomSide* w = OpenRoom(true, "Guess" + std::to_string(c));
    Member& a = Link(w, 0xA1, "Ann");
    Member& b = Link(w, 0xB2, "Bob");
    // Sam hangs below Ann, or further away.
    if (c == kPictured) PictureLinks(*this, a, {{w->me->id, "Ada"}, {0x55, "Sam"}});
    Send(a, Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam"));
    PastTheLists(w, {&a, &b});
    const uint32_t id = c == kMyself ? w->me->id : c == kLinkedHere ? 0xB2 : 0x55;
    // Ann dropping a link of hers corrects the picture of her links, and nothing more;
    // said again, Sam is no longer pictured below her: it is the guess.
    if (c == kPictured) {
      Send(a, Head(P_DROPPED_PEER) + U32(0x55));
      EXPECT_EQ(a.session->user->directpeers.size(), 1u);
      EXPECT_TRUE(Words(b).empty());
      EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Sam"}));
      clock.now += parlivox::kDuplicateWindowMs;
    }
    Send(a, Head(P_DROPPED_PEER) + U32(id));
    auto toann = Words(a);
    auto tobob = Words(b);
    if (c == kMyself || c == kLinkedHere) {
      User& here = c == kMyself ? *w->me : *b.session->user;
      ASSERT_EQ(toann.size(), 1u);
      EXPECT_EQ(ToHex(toann[0]), ToHex(U16(a.theirs) + Head(P_ADDED_USER) + RecordOf(here)));
      EXPECT_TRUE(tobob.empty());
      EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Sam"}));
      continue;
    }
    EXPECT_TRUE(toann.empty());
    ASSERT_EQ(tobob.size(), 1u);
    EXPECT_EQ(ToHex(tobob[0]), ToHex(U16(b.theirs) + Head(P_DROPPED_PEER) + U32(0x55)));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob"}));
    // Said again while nothing lists Sam here; word that he is here ends it.
    Tick(w);
    EXPECT_EQ(Words(b).size(), 1u);
    clock.now += parlivox::kDuplicateWindowMs;
    Send(b, Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam"));
    EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Sam"}));
    Tick(w);
    for (const std::string& d : Words(b)) EXPECT_NE(d.substr(2, 1), Head(P_DROPPED_PEER)) << ToHex(d);
    w->Leave();
  }
}

// A member's list sent again to a link may cross the link's guess that a member left:
// the word from the side the member hangs on, the same bytes a moment later, is what
// tells the link otherwise, and is passed on; the same bytes from anyone else are a copy.
TEST_F(MemberWordTest, WordFromTheLinkAMemberHangsOnIsNoCopy) {
  RoomSide* w = OpenRoom(true);
  Member& a = Link(w, 0xA1, "Ann");
  Member& b = Link(w, 0xB2, "Bob");
  Member& c = Link(w, 0xC3, "Cid");
  PictureLinks(*this, b, {{w->me->id, "Ada"}, {0x55, "Sam"}});
  const std::string word = Head(P_ADDED_USER) + Rec(0x55, 4000, "Sam");
  Send(b, word);
  PastTheLists(w, {&a, &b, &c});
  clock.now += parlivox::kDuplicateWindowMs;

  Send(a, word);  // Ann's list again: nothing new, and passed on
  EXPECT_EQ(Words(b).size(), 1u);
  EXPECT_EQ(Words(c).size(), 1u);
  Send(b, word);
  for (Member* m : {&a, &c}) {
    auto got = Words(*m);
    ASSERT_EQ(got.size(), 1u) << m->name;
    EXPECT_EQ(ToHex(got[0]), ToHex(U16(m->theirs) + word)) << m->name;
  }
  Send(c, word);
  for (Member* m : {&a, &b}) EXPECT_TRUE(Words(*m).empty()) << m->name;
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Cid", "Sam"}));
}

// Word that a member linked here left, from two links at once (they often give up
// waiting for it in the same moment): each is told it is here, the second as well,
// though its bytes are the same as the first's.
TEST_F(MemberWordTest, TheSameWordFromTwoLinksIsAnsweredOnBoth) {
  for (unsigned char head : {P_DROPPED_PEER, P_REMOVED_USER}) {
    SCOPED_TRACE(int(head));
    later = 0;
    RoomSide* w = OpenRoom(true, "Twice" + std::to_string(head));
    Member& a = Link(w, 0xA1, "Ann");
    Member& b = Link(w, 0xB2, "Bob");
    Member& c = Link(w, 0xC3, "Cid");
    PastTheLists(w, {&a, &b, &c});
    Send(a, Head(head) + U32(0xC3));
    Send(b, Head(head) + U32(0xC3));
    for (Member* m : {&a, &b}) {
      auto got = Words(*m);
      ASSERT_FALSE(got.empty()) << m->name;
      EXPECT_EQ(ToHex(got[0]), ToHex(U16(m->theirs) + Head(P_ADDED_USER) + RecordOf(*c.session->user))) << m->name;
    }
    EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Cid"}));
    w->Leave();
  }
}

// A member that speaks only the plain room messages: it keeps its list from the member
// words it hears, and takes a word of a departure for a fact, even about itself.
struct PlainMember {
  std::set<uint32_t> listed;
  void Hear(const std::deque<std::string>& datagrams) {
    for (const std::string& d : datagrams) {
      if (d.size() < 7) continue;
      const auto head = static_cast<unsigned char>(d[2]);
      uint32_t id = 0;
      for (int i = 3; i >= 0; --i) id = id << 8 | static_cast<unsigned char>(d[3 + i]);
      if (head == P_ADDED_USER) listed.insert(id);
      if (head == P_REMOVED_USER) listed.erase(id);
    }
  }
};

// The owner Bea leaves her room; her sons are Ann (the heir), this member and Cid, and
// this member has a son Eve. Cid and Eve know only the plain room messages: Cid waits
// for the heir's announcement, longer than this member waits for word of him. Nothing
// this member says may take Cid off Eve's list, or his own.
TEST_F(MemberWordTest, AMemberWaitingForTheHeirStaysOnTheListsOfPlainMembers) {
  RoomSide* w = OpenRoom(false);
  Member& bea = Link(w, 7777, "Bea");
  Member& eve = Link(w, 0xE5, "Eve");
  PlainMember evelist, cidlist;
  cidlist.listed = {0xC3, 0xA1, 7777, w->me->id, 0xE5};
  PictureLinks(*this, bea, {{0xA1, "Ann"}, {w->me->id, "Ada"}, {0xC3, "Cid"}});
  Send(bea, Head(P_ADDED_USER) + Rec(0xA1, 4000, "Ann"));
  Send(bea, Head(P_ADDED_USER) + Rec(0xC3, 4001, "Cid"));
  PastTheLists(w, {&bea});
  evelist.Hear(Words(eve));
  ASSERT_TRUE(evelist.listed.count(0xC3));

  Send(bea, Head(P_END_SESSION));
  ASSERT_FALSE(w->connected);
  // Time passes without word of Cid: this member's wait for him runs out.
  for (int i = 0; i * parlivox::kResendMs <= parlivox::kReturnWaitMs; ++i) {
    Tick(w);
    eve.session->heardat = later;
    auto heard = Words(eve);
    evelist.Hear(heard);
    cidlist.Hear(heard);  // whatever Eve hears, she passes on towards Cid in the end
  }
  EXPECT_TRUE(evelist.listed.count(0xC3));
  EXPECT_TRUE(cidlist.listed.count(0xC3));

  // Ann announces herself; Cid has rejoined her; this member rejoins her too, and hears
  // her list, Cid on it, as the plain messages have it.
  clock.now += parlivox::kDuplicateWindowMs;  // not a copy of Bea's word that went round
  Member& ann = Attach(w, 0xA1, "Ann");
  Send(ann, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(ann, Head(P_PEER_RECORD) + ann.Record());
  Send(ann, Head(P_ADDED_USER) + ann.Record());
  Send(ann, Head(P_ADDED_USER) + Rec(0xC3, 4001, "Cid"));
  Received(ann);
  evelist.Hear(Words(eve));
  EXPECT_TRUE(evelist.listed.count(0xC3));
  auto names = Names(w);
  EXPECT_NE(std::find(names.begin(), names.end(), "Cid"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Bea"), names.end());
  w->Leave();
}

}  // namespace
