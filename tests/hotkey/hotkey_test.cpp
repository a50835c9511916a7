// The push-to-talk hot key on a real X server: grabbed for the whole desktop, one press
// toggles speaking in the room window the user used last, and in no other, while
// another window has the focus; when another program holds the combination, or in a
// Wayland session, it works inside the room windows and the main log says so once.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "support/pump.h"
#include "ui/hotkey.h"
#include "ui/roomwindow.h"

// Xlib last: its macros (None, Status...) would clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None

namespace {

void PressHotKey() { ASSERT_EQ(std::system("xdotool key ctrl+shift+F12"), 0); }

// Gives the X input focus to the visible window with this exact title, as a click would.
void FocusWindow(const std::string& title) {
  std::string command = "xdotool search --onlyvisible --name '^" + title + "$' windowfocus --sync";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs a shell command beside the test, which goes on pumping its event loop.
pid_t Beside(const std::string& command) {
  pid_t pid = -1;
  const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
  return pid;
}

bool Ended(pid_t pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

int Count(const wxString& text, const wxString& part) {
  int n = 0;
  for (size_t at = text.find(part); at != wxString::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct HotKeyTest : ::testing::Test {
  ParlivoxFrm* frame = nullptr;
  void SetUp() override {
    RoomWindow::sounddevices = Audio::Devices::None;
    frame = new ParlivoxFrm(nullptr);
    frame->Show();
  }
  void TearDown() override {
    frame->Close(true);
    PumpUntil([] { return wxTopLevelWindows.IsEmpty(); });
    EXPECT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Off);  // released with the last window
    unsetenv("XDG_SESSION_TYPE");
    unsetenv("WAYLAND_DISPLAY");
  }
  // A room window as the main window makes it (shown) or keeps it while a join is
  // under way (not shown).
  RoomWindow* Open(const wxString& name, bool shown = true) {
    auto room = std::make_shared<Room>();
    room->name = name;
    auto* w = new RoomWindow(room, frame, 107, "Untitled1", wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_FRAME_STYLE);
    if (shown) {
      w->Show();
      w->side->connected = true;
      frame->currentrooms.push_back(w->side);
    } else {
      frame->joiningroom = w->side;
    }
    return w;
  }
};

TEST_F(HotKeyTest, GrabbedForTheDesktopOnePressReachesOnlyTheRoomUsedLast) {
  RoomWindow* a = Open("Room A");
  RoomWindow* b = Open("Room B");
  RoomWindow* joining = Open("Room J", false);  // registered last, never shown
  ASSERT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Global);
  EXPECT_EQ(Count(frame->OutText->GetValue(), "Ctrl+Shift+F12 in any program"), 1);
  auto speakers = [&] { return std::string{a->speaking ? 'A' : '-', b->speaking ? 'B' : '-', joining->speaking ? 'J' : '-'}; };

  FocusWindow("Room A");
  ASSERT_TRUE(PumpUntil([&] { return HotKey::Instance().Target() == a; }));
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return speakers() == "A--"; })) << speakers();

  // Another window has the focus now: the press still goes to the room used last.
  FocusWindow("Parlivox");
  PumpFor(100);
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return speakers() == "---"; })) << speakers();

  FocusWindow("Room B");
  ASSERT_TRUE(PumpUntil([&] { return HotKey::Instance().Target() == b; }));
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return speakers() == "-B-"; })) << speakers();
  PumpFor(200);  // one press is one toggle, in one window
  EXPECT_EQ(speakers(), "-B-");

  // The room used last is closed: the one used before it takes the key.
  b->Close(true);
  PumpFor(100);
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return a->speaking; }));
  EXPECT_FALSE(joining->speaking);
  joining->Close(true);
}

// The window thread is held up (the whole program stopped for a moment, as a busy or
// swapped-out one is) while the user picks a room, then the main window, and presses
// the key: the press goes to the room picked, although the toolkit has not yet been
// told of either focus change when it arrives. Both ways round: from B to A, from A to B.
struct HeldUp : HotKeyTest, ::testing::WithParamInterface<bool> {};

TEST_P(HeldUp, APressGoesToTheRoomPickedBeforeIt) {
  RoomWindow* a = Open("Room A");
  RoomWindow* b = Open("Room B");
  ASSERT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Global);
  auto speakers = [&] { return std::string{a->speaking ? 'A' : '-', b->speaking ? 'B' : '-'}; };
  RoomWindow* picked = GetParam() ? a : b;
  RoomWindow* before = GetParam() ? b : a;
  FocusWindow(before->GetTitle().utf8_string());
  ASSERT_TRUE(PumpUntil([&] { return HotKey::Instance().Target() == before; }));

  const std::string pid = std::to_string(getpid());
  pid_t script = Beside("trap 'kill -CONT " + pid + "' EXIT; kill -STOP " + pid +
                        "; xdotool search --onlyvisible --name '^" + picked->GetTitle().utf8_string() +
                        "$' windowfocus --sync && xdotool search --onlyvisible --name '^Parlivox$' windowfocus --sync" +
                        " && xdotool key ctrl+shift+F12 && sleep 0.3");
  ASSERT_GT(script, 0);
  int status = -1;
  ASSERT_TRUE(PumpUntil([&] { return Ended(script, status); }, 10000));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  PumpUntil([&] { return speakers() != "--"; });
  PumpFor(200);
  EXPECT_EQ(speakers(), picked == a ? "A-" : "-B");

  // The next press, with the toolkit caught up, goes to the same room.
  PressHotKey();
  PumpFor(300);
  EXPECT_EQ(speakers(), "--");
}

INSTANTIATE_TEST_SUITE_P(BothOrders, HeldUp, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FromBToA" : "FromAToB";
                         });

TEST_F(HotKeyTest, TakenByAnotherProgramItWorksInsideTheRoomWindows) {
  // Another client holds the combination.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode code = XKeysymToKeycode(other, XK_F12);
  XGrabKey(other, code, ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  RoomWindow* w = Open("Lobby");
  EXPECT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Focus);
  EXPECT_NE(HotKey::Instance().Describe().Find("while a room window has the focus"), wxNOT_FOUND);

  // Once the other program lets go, the key typed into the focused room window arrives.
  XCloseDisplay(other);
  w->Raise();
  w->SetFocus();
  PumpFor(200);
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return w->speaking; }));
}

TEST_F(HotKeyTest, InAWaylandSessionTheLogSaysOnceWhatStillWorks) {
  const wxString told = "This is a Wayland session";
  // Either variable marks the session; the second finds the user told already.
  for (const char* variable : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"}) {
    SCOPED_TRACE(variable);
    setenv(variable, std::string(variable) == "WAYLAND_DISPLAY" ? "wayland-0" : "wayland", 1);
    RoomWindow* a = Open("Room A");
    RoomWindow* b = Open("Room B");
    EXPECT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Focus);
    const wxString log = frame->OutText->GetValue();
    EXPECT_EQ(Count(log, told), 1) << log;
    EXPECT_NE(log.Find("Ctrl+Shift+F12 does not work while another program's window has the focus"), wxNOT_FOUND);
    EXPECT_NE(log.Find("It still switches speaking on and off while a Parlivox room window has the focus"),
              wxNOT_FOUND);
    EXPECT_NE(log.Find("\"Send Voice\" button"), wxNOT_FOUND);

    // The key typed into a room window still works there.
    FocusWindow("Room B");
    PumpFor(200);
    PressHotKey();
    ASSERT_TRUE(PumpUntil([&] { return b->speaking; }));
    EXPECT_FALSE(a->speaking);
    a->Close(true);
    b->Close(true);
    PumpUntil([] { return HotKey::Instance().GetMode() == HotKey::Mode::Off; });
    unsetenv(variable);
  }
}

}  // namespace
