// The room window as built, the make-a-room dialog and the room list window.
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "net/rooms.h"
#include "room/wire.h"
#include "support/bytes.h"
#include "roomfixture.h"
#include "support/pump.h"
#include "ui/makeroomdialog.h"
#include "ui/roomswindow.h"

namespace {

void Click(wxWindow* top, const char* name) {
  wxWindow* button = wxWindow::FindWindowByName(name, top);
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_NE(button, nullptr) << name;
  wxCommandEvent click(wxEVT_BUTTON, button->GetId());
  click.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(click);
}

// Looks the pointer up in the toolkit's list without following it, so it may be asked about a
// window that is already freed.
bool Gone(wxWindow* w) { return PumpUntil([&] { return !wxTopLevelWindows.Find(w); }); }

using RoomWindowBuild = RoomFixture;

TEST_F(RoomWindowBuild, StartsWithItsOwnCopyOfTheLocalUserAsOnlyMember) {
  ProbedRoomWindow* w = OpenWindow(false, "Kitchen");
  EXPECT_EQ(w->GetTitle(), "Kitchen");  // not the "Untitled1" it was given
  EXPECT_NE(w->side->me, frame->me);
  EXPECT_EQ(w->side->me->id, frame->me->id);
  EXPECT_EQ(w->side->me->name, frame->me->name);
  EXPECT_EQ(w->side->me->host, frame->me->host);
  EXPECT_EQ(w->side->me->listeningport, frame->me->listeningport);
  EXPECT_EQ(w->side->me->directpeersnum, 0);
  EXPECT_EQ(w->side->me->maxdirectpeers, 3);
  ASSERT_EQ(w->side->Members().size(), 1u);
  // Compared by pointer: the list holds the main window's own user object, while `me` is the
  // separate copy checked above.
  EXPECT_EQ(w->side->Members().front(), frame->me);
  EXPECT_EQ(Names(w), std::vector<std::string>{"Ada"});
  EXPECT_FALSE(w->speaking);
  w->NotifyUser(wxS("one"));
  w->NotifyUser(wxS(""));
  // Each notice ends its own line, so the empty one leaves a bare newline after "one\n".
  EXPECT_EQ(Log(w), "one\n\n");
}

TEST_F(RoomWindowBuild, EveryWindowWritesTheSameTones) {
  OpenWindow(true);
  // The tones are shared by all windows. One sample of each is spoilt here, and opening another
  // window must write it again.
  highpcm.data[10] = lowpcm.data[39] = 0;
  OpenWindow(true);
  // The high tone falls by 2000 a sample and starts over every 10: sample 9 is 10000 - 9 * 2000 =
  // -8000, sample 10 is 10000 again, and 159 = 15 * 10 + 9 gives -8000. The low tone falls by 500
  // and starts over every 40, so sample 39 is 10000 - 39 * 500 = -9500.
  EXPECT_EQ(highpcm.data[0], 10000);
  EXPECT_EQ(highpcm.data[9], -8000);
  EXPECT_EQ(highpcm.data[10], 10000);
  EXPECT_EQ(highpcm.data[159], -8000);
  EXPECT_EQ(lowpcm.data[1], 9500);
  EXPECT_EQ(lowpcm.data[39], -9500);
  EXPECT_EQ(lowpcm.data[40], 10000);
}

using MakeRoomDialogTest = RoomFixture;

TEST_F(MakeRoomDialogTest, HandsOverOneRoomNamedExactlyAsTypedThenCloses) {
  frame->me->noconfig = false;
  auto* dialog = new MakeRoomDialog(frame);
  dialog->Show();
  auto* box = static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxS("RoomNameBox"), dialog));
  EXPECT_EQ(box->GetValue(), "My Room");
  box->SetValue(wxS("  Den "));
  Click(dialog, "MakeRoomButton");
  Click(dialog, "MakeRoomButton");  // a second click before the dialog is gone
  EXPECT_TRUE(Gone(dialog));
  // One room shows that the second click made none. The blanks around the name must survive in the
  // directory and in the window's title alike.
  ASSERT_EQ(frame->rooms.rooms.size(), 1u);
  EXPECT_EQ(frame->rooms.rooms.front()->name, "  Den ");
  ASSERT_EQ(frame->currentrooms.size(), 1u);
  EXPECT_EQ(RoomWindow::Of(frame->currentrooms.front())->GetTitle(), "  Den ");
}

TEST_F(MakeRoomDialogTest, ClosingTheDialogMakesNothing) {
  frame->me->noconfig = false;
  auto* dialog = new MakeRoomDialog(frame);
  dialog->Show();
  dialog->Close();
  EXPECT_TRUE(Gone(dialog));
  EXPECT_TRUE(frame->rooms.rooms.empty());
  EXPECT_TRUE(frame->currentrooms.empty());
  EXPECT_EQ(FrameLog(), "");
}

// Stands in for the main window: keeps every join the room list queues to it.
class JoinCatcher : public wxFrame {
 public:
  std::vector<int> ids;
  std::vector<RoomPtr> joined;
  JoinCatcher() : wxFrame(nullptr, wxID_ANY, wxS("catcher")) {
    // Bound without an id, so a command event of type 0 is kept whatever its id, and the test
    // checks the id itself.
    Bind(wxEventTypeTag<wxCommandEvent>(0), [this](wxCommandEvent& event) {
      ids.push_back(event.GetId());
      // The event carries a heap-allocated shared pointer that the receiver owns: it is copied
      // into `joined` and the original freed here. An event without one is kept as a null room, so
      // `ids` and `joined` stay the same length.
      std::unique_ptr<RoomPtr> ticket(static_cast<RoomPtr*>(event.GetClientData()));
      joined.push_back(ticket ? *ticket : nullptr);
    });
  }
};

// The list window is given a plain pointer to `directory`, so each test must see its window gone
// before it ends. The catcher is a toolkit window, which is why it is ended with Destroy and
// pumped away rather than deleted.
struct RoomsWindowTest : ::testing::Test {
  JoinCatcher* catcher = new JoinCatcher;
  Rooms directory;
  RoomPtr Add(const char* name) {
    auto room = std::make_shared<Room>();
    room->name = name;
    directory.AddRoom(room);
    return room;
  }
  void TearDown() override {
    catcher->Destroy();
    Gone(catcher);
  }
};

// Both rooms have the same name, so only the position in the list can tell which one was picked.
TEST_F(RoomsWindowTest, JoinsTheSelectedRoomOnceEvenIfItLeftTheDirectory) {
  RoomPtr first = Add("Den");
  RoomPtr second = Add("Den");
  auto* window = new RoomsWindow(&directory, catcher);
  window->Show();
  auto* list = static_cast<wxListBox*>(wxWindow::FindWindowByName(wxS("listBox"), window));
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetString(0), "Den");
  EXPECT_EQ(list->GetString(1), "Den");

  // The toolkit selects the first entry when the list takes the focus; the user can
  // still clear it.
  PumpFor(50);
  list->SetSelection(wxNOT_FOUND);
  Click(window, "JoinRoomButton");
  // Gives a wrongly queued join time to arrive; without it the check below would pass too early.
  PumpFor(50);
  EXPECT_TRUE(catcher->ids.empty());
  EXPECT_TRUE(wxTopLevelWindows.Find(window));

  list->SetSelection(1);
  directory.RemoveRoom(second->id);
  // The test swaps its own pointer for a weak one, so that it does not itself keep the withdrawn
  // room alive until the click.
  std::weak_ptr<Room> kept = second;
  second.reset();
  Click(window, "JoinRoomButton");
  Click(window, "JoinRoomButton");
  EXPECT_TRUE(Gone(window));
  // The join is queued, so it may still be on its way when the window is gone.
  PumpUntil([&] { return !catcher->ids.empty(); });
  // Two clicks, one join: the whole list is compared, so a second entry would fail here.
  ASSERT_EQ(catcher->ids, std::vector<int>{106});
  EXPECT_EQ(catcher->joined.front(), kept.lock());
  EXPECT_NE(catcher->joined.front(), first);
}

TEST_F(RoomsWindowTest, UpdateRefillsFromTheDirectoryAndClosingSendsNothing) {
  Add("Den");
  auto* window = new RoomsWindow(&directory, catcher);
  window->Show();
  auto* list = static_cast<wxListBox*>(wxWindow::FindWindowByName(wxS("listBox"), window));
  list->SetSelection(0);
  Add("Attic");
  // Nothing has been pumped since the room was added, so the list still shows only the first one.
  // Pumping here would let the window refill by itself and leave "Update" untested.
  EXPECT_EQ(list->GetCount(), 1u);
  Click(window, "UpdateButton");
  ASSERT_EQ(list->GetCount(), 2u);
  EXPECT_EQ(list->GetString(1), "Attic");
  // "Update" drops the pick, unlike the refill the window does on its own while it is open.
  EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
  window->Close();
  EXPECT_TRUE(Gone(window));
  PumpFor(50);
  EXPECT_TRUE(catcher->ids.empty());
}

// The window follows the directory while it is open: a room heard of or withdrawn
// shows without "Update", and the room the user picked stays picked.
TEST_F(RoomsWindowTest, FollowsTheDirectoryWhileOpenAndKeepsThePick) {
  RoomPtr den = Add("Den");
  auto* window = new RoomsWindow(&directory, catcher);
  window->Show();
  auto* list = static_cast<wxListBox*>(wxWindow::FindWindowByName(wxS("listBox"), window));
  // Lets the toolkit's own selection on focus happen first, so that the pick below is the test's.
  PumpFor(50);
  list->SetSelection(0);
  Add("Attic");
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 2u; }));
  EXPECT_EQ(list->GetString(1), "Attic");
  EXPECT_EQ(list->GetSelection(), 0);

  RoomPtr hall = Add("Hall");
  directory.RemoveRoom(den->id);
  // The count alone would not do: the list goes from Den, Attic to Attic, Hall, so it is 2 before
  // the refill as well. The first entry tells the two apart.
  ASSERT_TRUE(PumpUntil([&] { return list->GetCount() == 2u && list->GetString(0) == "Attic"; }));
  EXPECT_EQ(list->GetString(1), "Hall");
  EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);  // the picked room is gone
  list->SetSelection(1);
  Click(window, "JoinRoomButton");
  EXPECT_TRUE(Gone(window));
  PumpUntil([&] { return !catcher->joined.empty(); });
  ASSERT_EQ(catcher->joined.size(), 1u);
  // Entry 1 was Attic before the refill and is Hall after it, so the join must go by the refilled
  // list.
  EXPECT_EQ(catcher->joined.front(), hall);
}

// An empty list says why: the network is still being asked, or no room is known.
TEST_F(RoomsWindowTest, AnEmptyListSaysWhetherRoomsAreStillAskedFor) {
  auto* window = new RoomsWindow(&directory, catcher);
  window->Show();
  auto* status = static_cast<wxStaticText*>(wxWindow::FindWindowByName(wxS("StatusText"), window));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetLabel(), "No rooms are known yet.");
  directory.listing.next = 1;  // asking
  EXPECT_TRUE(PumpUntil([&] { return status->GetLabel() == "Asking the network for its rooms..."; }));
  // A known room clears the text even though the listing is still marked as asking.
  Add("Den");
  EXPECT_TRUE(PumpUntil([&] { return status->GetLabel().empty(); }));
  directory.RemoveRoom(directory.rooms.front()->id);
  // With the room removed, the listing must be reset too, or the empty list would again say that
  // it is asking.
  directory.listing = Rooms::Listing{};
  EXPECT_TRUE(PumpUntil([&] { return status->GetLabel() == "No rooms are known yet."; }));
  window->Destroy();
  Gone(window);
}

TEST_F(RoomsWindowTest, AnEmptyDirectoryGivesAnEmptyListThatJoinsNothing) {
  auto* window = new RoomsWindow(&directory, catcher);
  window->Show();
  auto* list = static_cast<wxListBox*>(wxWindow::FindWindowByName(wxS("listBox"), window));
  EXPECT_EQ(list->GetCount(), 0u);
  Click(window, "JoinRoomButton");
  PumpFor(50);
  EXPECT_TRUE(catcher->ids.empty());
  // A click with nothing to join leaves the window open, for the user to wait or update.
  EXPECT_TRUE(wxTopLevelWindows.Find(window));
  window->Destroy();
  Gone(window);
}

using MainWindowCloseTest = RoomFixture;

TEST_F(MainWindowCloseTest, ClosingTheMainWindowClosesTheRoomWindows) {
  ProbedRoomWindow* w = OpenWindow(false);
  // OpenWindow gives a room that is not owned here the owner id 7777, so this member is the room's
  // owner.
  Member& a = Link(w, 7777, "Owen");
  frame->Close(true);
  std::string got;
  // Link has drained everything before, so the first datagram to come is the one the closing
  // sends.
  ASSERT_TRUE(a.udp.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(a.theirs) + Head(P_END_SESSION)));
  ASSERT_TRUE(PumpUntil([&] { return !wxTopLevelWindows.Find(w); }));
  // The end of the session is told once: the room window's own closing must not send it again.
  EXPECT_TRUE(a.udp.Drain(50).empty());
}

// The input line: the button and Enter send the typed line through the room and clear
// the box; a line too long for one datagram is refused and stays to be shortened.
struct TextTest : RoomFixture {
  ProbedRoomWindow* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  wxTextCtrl* in = nullptr;
  void SetUp() override {
    RoomFixture::SetUp();
    w = OpenWindow(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
    in = static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxS("InText"), w));
  }
  void Press() {
    auto* button = wxWindow::FindWindowByName(wxS("ButtonSendText"), w);
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
  }
  void Enter() {
    wxCommandEvent enter(wxEVT_TEXT_ENTER, in->GetId());
    enter.SetEventObject(in);
    in->GetEventHandler()->ProcessEvent(enter);
  }
  std::string Line(const std::string& typed) { return "Ada: " + typed; }
  void ExpectSent(const std::string& line) {
    // Each member must get exactly one datagram, headed by its own number for the link; draining
    // also clears the way for the next call.
    for (Member* m : {a, b}) {
      auto got = m->udp.Drain(50);
      ASSERT_EQ(got.size(), 1u) << m->name;
      EXPECT_EQ(got[0], U16(m->theirs) + Head(P_TEXT) + WStr(line)) << m->name;
    }
  }
};

TEST_F(TextTest, ButtonAndEnterSendTheSameLineAndClearTheInput) {
  in->SetValue(wxS("hello"));
  Press();
  ExpectSent(Line("hello"));
  EXPECT_EQ(in->GetValue(), "");
  in->SetValue(wxS("  "));  // blanks are a line like any other
  Enter();
  ExpectSent(Line("  "));
  EXPECT_EQ(in->GetValue(), "");
  // The room shows the local user's lines as well, with the same "Ada: " prefix that goes out to
  // the members.
  EXPECT_EQ(Log(w), Line("hello") + "\n" + Line("  ") + "\n");
}

TEST_F(TextTest, EmptyInputSendsAndShowsNothing) {
  Press();
  Enter();
  EXPECT_TRUE(a->udp.Drain(50).empty());
  EXPECT_TRUE(b->udp.Drain(50).empty());
  EXPECT_EQ(Log(w), "");
}

TEST_F(TextTest, TheLongestLineGoesWholeAndALongerOneIsRefusedWithANotice) {
  // The limit of 497 counts the name in front: "Ada: " takes 5, which leaves 492 for the typed
  // text.
  const std::string fits(497 - Line("").size(), 'x');
  in->SetValue(wxString::FromUTF8(fits));
  Press();
  for (Member* m : {a, b}) {
    auto got = m->udp.Drain(50);
    ASSERT_EQ(got.size(), 1u);
    // The full size is checked because a line cut short would still arrive as one datagram.
    EXPECT_EQ(got[0].size(), 999u);
  }
  EXPECT_EQ(Log(w), Line(fits) + "\n");

  // One character more makes 498 with the prefix, the shortest line that is refused.
  in->SetValue(wxString::FromUTF8(fits + "y"));
  Press();
  EXPECT_TRUE(a->udp.Drain(50).empty());
  EXPECT_TRUE(b->udp.Drain(50).empty());
  EXPECT_EQ(in->GetValue(), fits + "y");  // kept, to be shortened
  std::string log = Log(w);
  // The last notice starts at 497 + 1 = 498, right after the first line and its newline, so the
  // refused line was not shown and the notice came once.
  EXPECT_EQ(log.rfind("Error: The line is too long to send", std::string::npos), Line(fits).size() + 1);
  EXPECT_EQ(log.back(), '\n');
}

}  // namespace
