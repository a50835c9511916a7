// The room directory in process: making and announcing rooms, listings, withdrawal,
// and the accept, redirect and contact steps of a room join, against scripted peers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <vector>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "room/wire.h"
#include "net/packet.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/settle.h"
#include "support/udppeer.h"
#include "ui/roomcommand.h"
#include "ui/roomswindow.h"
#include "ui/roomwindow.h"

namespace {

wxCommandEvent RoomEvent(int id, RoomPtr room) {
  wxCommandEvent e(0, id);
  PutRoom(e, std::move(room));
  return e;
}

struct DirectoryTest : ::testing::Test {
  ParlivoxFrm* frame = new ParlivoxFrm(nullptr);
  UdpPeer a, b;  // two direct peers of the network

  DirectoryTest() {
    RoomWindow::sounddevices = Audio::Devices::None;  // rooms, not sound, are under test
    frame->Show();
  }
  ~DirectoryTest() override {
    frame->Close(true);
    PumpUntil([&] { return wxTopLevelWindows.IsEmpty(); });
  }
  uint16_t port() { return frame->BoundPort(); }
  std::string Log() { return frame->OutText->GetValue().utf8_string(); }

  // Makes `peer` a direct peer of the network: a live peer link whose far end uses
  // number `theirs`; returns this side's number.
  uint16_t Link(UdpPeer& peer, uint32_t id, uint16_t theirs) {
    auto user = std::make_shared<User>();
    user->id = id;
    user->session = theirs;
    user->listeningport = peer.Port();
    user->host = "127.0.0.1";
    wxIPV4address at;
    at.Hostname("127.0.0.1");
    at.Service(peer.Port());
    Session* s = frame->NewSession(user, at);
    frame->me->directpeers.push_back(user);
    ++frame->me->directpeersnum;
    return s->number;
  }

  // Lists room `id` (owned by peer 8) at this port on loopback and presses "Join Room!"
  // for it; the hidden window joining.
  RoomWindow* JoinListedRoom(uint32_t id, const std::string& name, uint16_t at) {
    auto room = std::make_shared<Room>();
    room->id = id;
    room->userid = 8;
    room->name = name;
    room->host = "127.0.0.1";
    room->port = at;
    frame->rooms.AddRoom(room);
    wxCommandEvent join = RoomEvent(106, room);
    frame->OnJoinRoom(join);
    return RoomWindow::Of(frame->joiningroom);
  }

  // Joins the network through `peer`, which accepts as a peer does (its number for the
  // link is `theirs`) and knows no room; returns this side's number for the link.
  uint16_t JoinThrough(UdpPeer& peer, uint16_t theirs) {
    wxIPV4address at;
    at.Hostname("127.0.0.1");
    at.Service(peer.Port());
    frame->JoinNetwork(at);
    std::string got;
    EXPECT_TRUE(peer.RecvHead(PREQ_JOIN_NETWORK, got));
    const uint16_t mine = Fields(got).U16();
    peer.SendSession(port(), mine, Head(P_JOIN_ACCEPTED) + U16(theirs));
    peer.SendSession(port(), mine, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
    peer.SendSession(port(), mine, Head(P_USER_INFO) + UserRecord(0xA0, peer.Port(), "Abe", "127.0.0.1", true));
    return mine;
  }

  // The times (ms since `start`) of the room list requests `peer` gets under number
  // `theirs` within `ms`; `each` runs at every one.
  std::vector<long long> ListRequests(UdpPeer& peer, uint16_t theirs, int ms, long long start,
                                      const std::function<void(size_t)>& each = nullptr) {
    std::vector<long long> at;
    const long long end = wxGetLocalTimeMillis().GetValue() + ms;
    while (wxGetLocalTimeMillis().GetValue() < end) {
      for (const std::string& d : peer.Drain(20))
        if (d.size() >= 3 && d == U16(theirs) + Head(PREQ_ROOM_LIST)) {
          at.push_back(wxGetLocalTimeMillis().GetValue() - start);
          if (each) each(at.size());
        }
    }
    return at;
  }

  RoomWindow* OpenRoom(uint32_t id, uint32_t owner) {
    auto room = std::make_shared<Room>();
    room->id = id;
    room->userid = owner;
    room->name = "Lobby";
    room->host = "127.0.0.1";
    room->port = port();
    frame->rooms.AddRoom(room);
    auto* w = new RoomWindow(room, frame, 107, "Untitled1", wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_FRAME_STYLE);
    w->side->connected = true;
    frame->currentrooms.push_back(w->side);
    return w;
  }
};

TEST_F(DirectoryTest, MakingARoomFollowsTheConfiguration) {
  // Alone and unconfigured: refused, nothing announced, no window.
  frame->me->noconfig = true;
  wxCommandEvent make = RoomEvent(105, std::make_shared<Room>());
  frame->MakeRoomEvent(make);
  EXPECT_NE(Log().find("Notification: Attempting to create a room...\n"
                       "Cannot make a room when not part of a network and using default or no configuration.\n"),
            std::string::npos);
  EXPECT_TRUE(frame->rooms.rooms.empty());
  EXPECT_TRUE(frame->currentrooms.empty());

  // Unconfigured with a daddy: published at the daddy's address.
  uint16_t n = Link(a, 500, 9);
  (void)n;
  auto daddy = frame->me->directpeers.front();
  daddy->host = "10.9.8.7";
  daddy->listeningport = 3921;
  frame->me->daddy = daddy;
  Room unconfigured;
  ASSERT_TRUE(frame->MakeRoom(&unconfigured));
  EXPECT_EQ(unconfigured.host, "10.9.8.7");
  EXPECT_EQ(unconfigured.port, 3921);
  EXPECT_EQ(unconfigured.userid, frame->me->id);
  std::string got;
  ASSERT_TRUE(a.RecvHead(P_ROOM_INFO, got));
  EXPECT_EQ(got.substr(0, 2), U16(9));

  // Configured: published at its own address.
  frame->me->noconfig = false;
  frame->me->host = "10.1.1.1";
  Room configured;
  ASSERT_TRUE(frame->MakeRoom(&configured));
  EXPECT_EQ(configured.host, "10.1.1.1");
  EXPECT_EQ(configured.port, frame->me->listeningport);
  EXPECT_NE(Log().find("Notification: Making room in no configuration mode.\n"), std::string::npos);
  EXPECT_NE(Log().find("Notification: Making room in configured mode.\n"), std::string::npos);
}

TEST_F(DirectoryTest, AnnouncementsAreStoredUpdatedAndPassedOn) {
  uint16_t la = Link(a, 1, 11);
  uint16_t lb = Link(b, 2, 12);
  std::string info = Head(P_ROOM_INFO) + RoomRecord(77, 1, "Lobby", "127.0.0.1", 3918);
  a.SendSession(port(), la, info);
  std::string got;
  ASSERT_TRUE(b.RecvHead(P_ROOM_INFO, got));
  EXPECT_EQ(got, U16(12) + info);  // passed on unchanged, under b's number
  ASSERT_EQ(frame->rooms.rooms.size(), 1u);
  RoomPtr entry = frame->rooms.rooms.front();
  EXPECT_EQ(entry->name, "Lobby");

  // Same id, new name and owner: the owner and address change, the name stays.
  a.SendSession(port(), la, Head(P_ROOM_INFO) + RoomRecord(77, 5, "Renamed", "10.0.0.2", 3919));
  ASSERT_TRUE(PumpUntil([&] { return Log().find("Updating room info\n") != std::string::npos; }));
  EXPECT_EQ(frame->rooms.rooms.size(), 1u);
  EXPECT_EQ(entry->name, "Lobby");
  EXPECT_EQ(entry->userid, 5u);
  EXPECT_EQ(entry->host, "10.0.0.2");
  EXPECT_EQ(entry->port, 3919);
  EXPECT_TRUE(a.Drain().empty());  // never back to the sender
  EXPECT_EQ(b.Drain().size(), 1u);  // the update went on like the first one

  // Listing: one announcement per room, to the asker only.
  b.SendSession(port(), lb, Head(PREQ_ROOM_LIST));
  ASSERT_TRUE(b.RecvHead(P_ROOM_INFO, got));
  EXPECT_EQ(got.substr(3), RoomRecord(77, 5, "Lobby", "10.0.0.2", 3919));
  EXPECT_NE(Log().find("Notification: Sending room listing...\n"), std::string::npos);

  // Removal: forgotten and passed on.
  a.SendSession(port(), la, Head(P_ROOM_REMOVED) + U32(77));
  ASSERT_TRUE(b.RecvHead(P_ROOM_REMOVED, got));
  EXPECT_EQ(got, U16(12) + Head(P_ROOM_REMOVED) + U32(77));
  EXPECT_TRUE(frame->rooms.rooms.empty());
}

// The one request after a network join, or its answer, may be lost, and a network may
// list no room at all: while the directory is empty the request goes out again a few
// times, spaced out, and then the room list says plainly that no rooms are known.
TEST_F(DirectoryTest, AnEmptyListingIsAskedForAgainAFewTimesThenTheListSaysSo) {
  using parlivox::kRoomListAskMs;
  using parlivox::kRoomListAsks;
  auto* list = new RoomsWindow(&frame->rooms, frame);
  list->Show();
  auto* status = static_cast<wxStaticText*>(wxWindow::FindWindowByName(wxS("StatusText"), list));
  EXPECT_NE(status, nullptr);
  auto said = [&] { return status ? status->GetLabel().utf8_string() : std::string("(no status line)"); };

  const long long start = wxGetLocalTimeMillis().GetValue();
  JoinThrough(a, 5);
  ASSERT_TRUE(PumpUntil([&] { return frame->connected; }));
  EXPECT_TRUE(PumpUntil([&] { return said() == "Asking the network for its rooms..."; })) << said();
  std::vector<long long> asked = ListRequests(a, 5, (kRoomListAsks + 3) * kRoomListAskMs, start);
  EXPECT_EQ(asked.size(), size_t(1 + kRoomListAsks)) << ::testing::PrintToString(asked);
  for (size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], kRoomListAskMs - 20) << i;
  EXPECT_EQ(said(), "No rooms are known yet.");
  EXPECT_TRUE(list->IsShown());
  list->Destroy();
}

// "Update" asks again the same way; a record that answers a repeated request shows at
// once, without another press, and the asking stops.
TEST_F(DirectoryTest, UpdateAsksAgainUntilARecordArrivesWhichShowsAtOnce) {
  using parlivox::kRoomListAskMs;
  const uint16_t la = Link(a, 1, 11);
  auto* list = new RoomsWindow(&frame->rooms, frame);
  list->Show();
  auto* box = static_cast<wxListBox*>(wxWindow::FindWindowByName(wxS("listBox"), list));
  auto* update = wxWindow::FindWindowByName(wxS("UpdateButton"), list);
  ASSERT_NE(update, nullptr);
  wxCommandEvent click(wxEVT_BUTTON, update->GetId());
  click.SetEventObject(update);
  update->GetEventHandler()->ProcessEvent(click);

  const long long start = wxGetLocalTimeMillis().GetValue();
  std::vector<long long> asked = ListRequests(a, 11, 4 * kRoomListAskMs, start, [&](size_t n) {
    // The first request (or its answer) is lost; the second is answered.
    if (n == 2) a.SendSession(port(), la, Head(P_ROOM_INFO) + RoomRecord(77, 1, "Porch", "127.0.0.1", a.Port()));
  });
  EXPECT_EQ(asked.size(), 2u) << ::testing::PrintToString(asked);
  ASSERT_EQ(box->GetCount(), 1u);
  EXPECT_EQ(box->GetString(0), "Porch");
  auto* status = static_cast<wxStaticText*>(wxWindow::FindWindowByName(wxS("StatusText"), list));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetLabel(), "");
  list->Destroy();
}

TEST_F(DirectoryTest, ShortDirectoryMessagesChangeNothing) {
  uint16_t la = Link(a, 1, 11);
  Link(b, 2, 12);
  std::string full = RoomRecord(77, 1, "Lobby", "127.0.0.1", 3918);
  a.SendSession(port(), la, Head(P_ROOM_INFO) + full.substr(0, full.size() - 1));
  a.SendSession(port(), la, Head(P_ROOM_REMOVED) + U32(77).substr(0, 3));
  a.SendSession(port(), 0, Head(PREQ_JOIN_ROOM) + U16(5) + full.substr(0, 9));  // join request
  a.SendSession(port(), 0, Head(PREQ_CONTACT_USER) + UserRecord(1, 2, "x", "127.0.0.1", true).substr(0, 8));
  ASSERT_TRUE(Settle(a, port(), la, Head(kMarkerHead),
                     [&] { return Log().find("Error: Unknown packet recieved...") != std::string::npos; }));
  EXPECT_TRUE(frame->rooms.rooms.empty());
  EXPECT_EQ(frame->sessions.Count(), 2u);
  EXPECT_TRUE(a.Drain().empty());
  EXPECT_TRUE(b.Drain().empty());
}

TEST_F(DirectoryTest, JoinRequestsAreAcceptedRedirectedOrRefused) {
  UdpPeer joiner;
  // No window and no owner among the direct peers: logged, unanswered.
  joiner.SendSession(port(), 0, Head(PREQ_JOIN_ROOM) + U16(40) + RoomRecord(99, 1234, "Gone", "127.0.0.1", port()));
  ASSERT_TRUE(PumpUntil([&] {
    return Log().find("Notification: Remote user asked for nonexistant room. (ID:99)\n") != std::string::npos;
  }));
  EXPECT_TRUE(joiner.Drain().empty());

  // The owner is a direct peer: redirected to it, and it is asked to contact the joiner.
  uint16_t la = Link(a, 1234, 11);
  (void)la;
  joiner.SendSession(port(), 0, Head(PREQ_JOIN_ROOM) + U16(41) + RoomRecord(99, 1234, "Gone", "127.0.0.1", port()));
  std::string got;
  ASSERT_TRUE(joiner.RecvHead(P_ROOM_JOIN_REDIRECT, got));
  EXPECT_EQ(got, U16(41) + Head(P_ROOM_JOIN_REDIRECT) + U16(a.Port()) + WStr("127.0.0.1"));
  ASSERT_TRUE(a.RecvHead(PREQ_CONTACT_USER, got));
  EXPECT_EQ(got.substr(0, 3), U16(11) + Head(PREQ_CONTACT_USER));
  EXPECT_NE(Log().find("Redirecting him to...\n127.0.0.1:" + std::to_string(a.Port()) + "\n"), std::string::npos);

  // In the room with room to spare: accepted on a second new number, then the seen address.
  RoomWindow* w = OpenRoom(55, frame->me->id);
  std::set<unsigned> before;
  frame->sessions.ForEach([&](const Session& s) { before.insert(s.number); });
  joiner.SendSession(port(), 0, Head(PREQ_JOIN_ROOM) + U16(42) + RoomRecord(55, frame->me->id, "Lobby", "127.0.0.1", port()));
  ASSERT_TRUE(joiner.RecvHead(P_ROOM_JOIN_ACCEPTED, got));
  std::vector<Session*> made;
  frame->sessions.ForEach([&](Session& s) {
    if (!before.count(s.number)) made.push_back(&s);
  });
  ASSERT_EQ(made.size(), 2u);
  const uint16_t room = Fields(got).U16();
  EXPECT_EQ(got, U16(42) + Head(P_ROOM_JOIN_ACCEPTED) + U16(room));
  ASSERT_TRUE(joiner.RecvHead(P_SEEN_ADDRESS, got));
  EXPECT_EQ(got, U16(42) + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Session* request = made[0]->number == room ? made[1] : made[0];
  EXPECT_NE(request->number, room);
  EXPECT_TRUE(request->trash);  // the request's own session is retired
  ASSERT_NE(frame->sessions.Find(room), nullptr);
  EXPECT_EQ(frame->sessions.Find(room)->handler, w->side);
  EXPECT_EQ(w->side->sessions.size(), 1u);
}

TEST_F(DirectoryTest, ContactOpensTheWayForAJoiner) {
  // Asked to contact a joiner: one 3-byte datagram to the joiner's session 0.
  UdpPeer joiner;
  a.SendSession(port(), 0, Head(PREQ_CONTACT_USER) + UserRecord(7, joiner.Port(), "J", "127.0.0.1", true));
  std::string got;
  ASSERT_TRUE(joiner.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_CONTACT)));

  // A contact with no join under way changes nothing.
  size_t before = frame->sessions.Count();
  a.SendSession(port(), 0, Head(P_CONTACT));
  PumpFor(100);
  EXPECT_EQ(frame->sessions.Count(), before);

  // With a join under way, the joiner retries straight toward the contacting address.
  auto room = std::make_shared<Room>();
  room->id = 31;
  room->userid = 8;
  auto* w = new RoomWindow(room, frame, 107, "Untitled1", wxDefaultPosition, wxDefaultSize,
                           wxDEFAULT_FRAME_STYLE);
  frame->joiningroom = w->side;
  a.SendSession(port(), 0, Head(P_CONTACT));
  ASSERT_TRUE(a.RecvHead(PREQ_JOIN_ROOM, got));
  EXPECT_EQ(got.substr(0, 3), U16(0) + Head(PREQ_JOIN_ROOM));
  EXPECT_EQ(frame->sessions.Count(), before + 1);
  Session* join = frame->sessions.Find(Fields(got).U16());
  ASSERT_NE(join, nullptr);
  EXPECT_TRUE(join->roomjoin);
  EXPECT_FALSE(join->trash);
}

TEST_F(DirectoryTest, AcceptedJoinShowsTheWindowAndRedirectFollowsOn) {
  RoomWindow* w = JoinListedRoom(31, "Far", a.Port());
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->IsShown());
  EXPECT_NE(Log().find("Attempting to join room: 127.0.0.1" + std::to_string(a.Port()) + "\n"), std::string::npos);
  std::string got;
  ASSERT_TRUE(a.RecvHead(PREQ_JOIN_ROOM, got));
  uint16_t mine = Fields(got).U16();

  // Redirected: logged, and a new request goes to the named member on a new number.
  a.SendSession(port(), mine, Head(P_ROOM_JOIN_REDIRECT) + U16(b.Port()) + WStr("127.0.0.1"));
  ASSERT_TRUE(b.RecvHead(PREQ_JOIN_ROOM, got));
  EXPECT_TRUE(frame->sessions.Find(mine)->trash);
  EXPECT_NE(Log().find("Being redirected to...\n127.0.0.1:" + std::to_string(b.Port()) + "\n"), std::string::npos);
  uint16_t second = Fields(got).U16();

  // Accepted: the session becomes the room's, the window shows and is connected.
  b.SendSession(port(), second, Head(P_ROOM_JOIN_ACCEPTED) + U16(21));
  ASSERT_TRUE(b.RecvHead(P_SEEN_ADDRESS, got));
  EXPECT_EQ(got, U16(21) + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  ASSERT_TRUE(b.RecvHead(PREQ_ROOM_LIST, got));
  EXPECT_EQ(got, U16(21) + Head(PREQ_ROOM_LIST));
  EXPECT_TRUE(w->IsShown());
  EXPECT_TRUE(w->side->connected);
  EXPECT_EQ(frame->joiningroom, nullptr);
  EXPECT_EQ(frame->currentrooms.back(), w->side);
  EXPECT_EQ(frame->sessions.Find(second)->handler, w->side);
}

// The member picked for a joiner may leave in the same moment: after three silent
// requests the joiner asks the room's address again, which picks another.
TEST_F(DirectoryTest, AJoinSentOnToASilentMemberGoesBackToTheRoom) {
  JoinListedRoom(32, "Far", a.Port());
  std::string got;
  auto redirected = [&] {
    ASSERT_TRUE(a.RecvHead(PREQ_JOIN_ROOM, got));
    a.SendSession(port(), Fields(got).U16(), Head(P_ROOM_JOIN_REDIRECT) + U16(b.Port()) + WStr("127.0.0.1"));
    ASSERT_TRUE(b.RecvHead(PREQ_JOIN_ROOM, got));
    frame->CheckRoomJoins(wxGetLocalTimeMillis().GetValue() + parlivox::kRedirectWaitMs);
  };
  for (int back = 0; back <= parlivox::kRedirectReturns; ++back) {
    SCOPED_TRACE(back);
    redirected();
  }
  const std::string notice = "Notification: The member I was sent to does not answer; I ask the room again.\n";
  size_t told = 0;
  for (size_t at = Log().find(notice); at != std::string::npos; at = Log().find(notice, at + 1)) ++told;
  EXPECT_EQ(told, size_t(parlivox::kRedirectReturns));
  // After that, the join ends as any unanswered one does.
  EXPECT_TRUE(a.Drain(50).empty());
  frame->CheckRoomJoins(wxGetLocalTimeMillis().GetValue() + parlivox::kGiveUpMs);
  EXPECT_EQ(frame->joiningroom, nullptr);
  EXPECT_NE(Log().find("Error: The room did not answer."), std::string::npos);
}

// The owner a first join asks may have left in that moment: when the room is announced
// with a new owner meanwhile, the join goes there.
TEST_F(DirectoryTest, AFirstJoinFollowsTheRoomToItsNewOwner) {
  uint16_t la = Link(a, 1, 11);
  UdpPeer old;  // where the departed owner was
  JoinListedRoom(33, "Moving", old.Port());
  std::string got;
  ASSERT_TRUE(old.RecvHead(PREQ_JOIN_ROOM, got));
  a.SendSession(port(), la, Head(P_ROOM_INFO) + RoomRecord(33, 9, "Moving", "127.0.0.1", b.Port()));
  ASSERT_TRUE(b.RecvHead(PREQ_JOIN_ROOM, got));
  EXPECT_NE(frame->joiningroom, nullptr);
}

// Each half of a network cut apart may have given a room an owner of its own. Of two
// owners that hear of each other, the one with the higher id asks to join the other's
// room with the plain join request every peer takes, and the other answers with its own
// record. A join that gets no answer leaves the room as it was.
TEST_F(DirectoryTest, OfTwoOwnersOfOneRoomTheHigherIdJoinsTheOther) {
  uint16_t la = Link(a, 1, 11);
  RoomWindow* w = OpenRoom(55, frame->me->id);
  const uint32_t lower = 2, higher = 0xFFFFFFF0u;
  ASSERT_LT(lower, frame->me->id);
  ASSERT_GT(higher, frame->me->id);
  std::string got;
  a.SendSession(port(), la, Head(P_ROOM_INFO) + RoomRecord(55, higher, "Lobby", "127.0.0.1", b.Port()));
  ASSERT_TRUE(a.RecvHead(P_ROOM_INFO, got));
  EXPECT_NE(got.find(RoomRecord(55, frame->me->id, "Lobby", "127.0.0.1", port())), std::string::npos);
  EXPECT_TRUE(b.Drain(50).empty());
  EXPECT_EQ(w->side->room->userid, frame->me->id);

  a.SendSession(port(), la, Head(P_ROOM_INFO) + RoomRecord(55, lower, "Lobby", "127.0.0.1", b.Port()));
  ASSERT_TRUE(b.RecvHead(PREQ_JOIN_ROOM, got));
  EXPECT_NE(got.find(RoomRecord(55, lower, "Lobby", "127.0.0.1", b.Port())), std::string::npos);
  frame->CheckRoomJoins(wxGetLocalTimeMillis().GetValue() + parlivox::kGiveUpMs);
  EXPECT_EQ(frame->joiningroom, nullptr);
  EXPECT_EQ(w->side->room->userid, frame->me->id);
  EXPECT_EQ(w->side->room->port, port());
}

TEST_F(DirectoryTest, ANewerJoinClosesTheAbandonedWindow) {
  auto room = std::make_shared<Room>();
  room->host = "127.0.0.1";
  room->port = a.Port();
  {
    wxCommandEvent join = RoomEvent(106, room);
    frame->OnJoinRoom(join);
  }
  RoomWindow* first = RoomWindow::Of(frame->joiningroom);
  {
    wxCommandEvent join = RoomEvent(106, room);
    frame->OnJoinRoom(join);
  }
  EXPECT_NE(RoomWindow::Of(frame->joiningroom), first);
  ASSERT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(first); }));
}

TEST_F(DirectoryTest, ClosingAnEmptyOwnRoomWithdrawsIt) {
  uint16_t la = Link(a, 1, 11);
  (void)la;
  RoomWindow* w = OpenRoom(55, frame->me->id);
  w->Close(true);
  std::string got;
  ASSERT_TRUE(a.RecvHead(P_ROOM_REMOVED, got));
  EXPECT_EQ(got, U16(11) + Head(P_ROOM_REMOVED) + U32(55));
  EXPECT_NE(Log().find("Removing the room.\n"), std::string::npos);
  EXPECT_TRUE(frame->rooms.rooms.empty());
  EXPECT_TRUE(frame->currentrooms.empty());
}

}  // namespace
