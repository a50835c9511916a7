// The push-to-talk hot key on a real X server: grabbed for the whole desktop it
// toggles speaking while another window has the focus; when another program holds
// the combination it falls back to the room windows' own key binding.
#include <gtest/gtest.h>

#include <cstdlib>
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
  }
  RoomWindow* Open() {
    auto room = std::make_shared<Room>();
    room->name = "Lobby";
    auto* w = new RoomWindow(frame->me, room, frame, 107, "Untitled1", wxDefaultPosition, wxDefaultSize,
                             wxDEFAULT_FRAME_STYLE);
    w->Show();
    w->connected = true;
    frame->currentrooms.push_back(w);
    return w;
  }
};

TEST_F(HotKeyTest, GrabbedForTheDesktopItTogglesEveryRoomWhileAnotherWindowHasTheFocus) {
  RoomWindow* a = Open();
  RoomWindow* b = Open();
  ASSERT_EQ(HotKey::Instance().GetMode(), HotKey::Mode::Global);
  EXPECT_NE(frame->OutText->GetValue().Find("Ctrl+Shift+F12 in any program"), wxNOT_FOUND);
  frame->Raise();
  frame->UserNameBox->SetFocus();  // the focus is elsewhere
  PumpFor(100);

  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return a->speaking && b->speaking; }));
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return !a->speaking && !b->speaking; }));

  // A closed window is no longer reached; the other still is.
  a->Close(true);
  PumpFor(100);
  PressHotKey();
  ASSERT_TRUE(PumpUntil([&] { return b->speaking; }));
}

TEST_F(HotKeyTest, TakenByAnotherProgramItWorksInsideTheRoomWindows) {
  // Another client holds the combination.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode code = XKeysymToKeycode(other, XK_F12);
  XGrabKey(other, code, ControlMask | ShiftMask, DefaultRootWindow(other), True, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  RoomWindow* w = Open();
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

}  // namespace
