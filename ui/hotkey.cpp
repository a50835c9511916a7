// Push-to-talk hot key: X11 root-window grab with a focus-bound fallback.
#include "ui/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <wx/accel.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/window.h>

#if !wxUSE_HOTKEY
wxDEFINE_EVENT(wxEVT_HOTKEY, wxKeyEvent);
#endif

namespace {
constexpr KeySym kKey = XK_F12;
constexpr unsigned kModifiers = ControlMask | ShiftMask;
// The focus-bound fallback delivers through a menu command of this id.
constexpr int kFocusCommand = 0xCFFE;

bool grabfailed = false;
int OnGrabError(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) grabfailed = true;
  return 0;
}

class XSource : public wxEventLoopSourceHandler {
 public:
  void OnReadWaiting() override { HotKey::Instance().OnXEvents(); }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
};
}  // namespace

HotKey& HotKey::Instance() {
  static HotKey instance;
  return instance;
}

wxString HotKey::Name() { return wxS("Ctrl+Shift+F12"); }

wxString HotKey::Describe() const {
  if (mode == Mode::Global)
    return wxS("Notification: Press ") + Name() + wxS(" in any program to switch speaking on and off.");
  return wxS("Notification: ") + Name() +
         wxS(" cannot be grabbed for the whole desktop; it switches speaking on and off while a room window has the focus.");
}

bool HotKey::Grab() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  keycode = XKeysymToKeycode(d, kKey);
  if (!keycode) {
    XCloseDisplay(d);
    return false;
  }
  // Another program holding the combination answers the grab with BadAccess. The
  // handler is ours only for this synchronous exchange on our own connection.
  grabfailed = false;
  XErrorHandler previous = XSetErrorHandler(OnGrabError);
  Window root = DefaultRootWindow(d);
  for (unsigned extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(d, static_cast<int>(keycode), kModifiers | extra, root, True, GrabModeAsync, GrabModeAsync);
  XSync(d, False);
  XSetErrorHandler(previous);
  if (grabfailed) {
    XCloseDisplay(d);
    return false;
  }
  Bool supported = False;
  XkbSetDetectableAutoRepeat(d, True, &supported);  // holding the keys is one press
  XSelectInput(d, root, KeyPressMask | KeyReleaseMask);
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  sourcehandler = new XSource;
  if (loop) source = loop->AddSourceForFD(ConnectionNumber(d), sourcehandler, wxEVENT_SOURCE_INPUT);
  if (!source) {
    delete sourcehandler;
    sourcehandler = nullptr;
    XCloseDisplay(d);
    return false;
  }
  display = d;
  return true;
}

void HotKey::Release() {
  delete source;
  source = nullptr;
  delete sourcehandler;
  sourcehandler = nullptr;
  if (display) {
    Display* d = static_cast<Display*>(display);
    XUngrabKey(d, AnyKey, AnyModifier, DefaultRootWindow(d));
    XCloseDisplay(d);
    display = nullptr;
  }
  mode = Mode::Off;
  held = false;
}

void HotKey::Register(wxWindow* window, int id) {
  if (mode == Mode::Off) mode = Grab() ? Mode::Global : Mode::Focus;
  windows.emplace_back(window, id);
  if (mode == Mode::Focus) {
    wxAcceleratorEntry entry(wxACCEL_CTRL | wxACCEL_SHIFT, WXK_F12, kFocusCommand);
    window->SetAcceleratorTable(wxAcceleratorTable(1, &entry));
    window->Bind(
        wxEVT_MENU,
        [window, id](wxCommandEvent&) {
          wxKeyEvent press(wxEVT_HOTKEY);
          press.SetId(id);
          press.SetEventObject(window);
          window->GetEventHandler()->ProcessEvent(press);
        },
        kFocusCommand);
  }
}

void HotKey::Unregister(wxWindow* window, int id) {
  for (auto it = windows.begin(); it != windows.end(); ++it)
    if (it->first == window && it->second == id) {
      windows.erase(it);
      break;
    }
  if (windows.empty()) Release();
}

void HotKey::OnXEvents() {
  Display* d = static_cast<Display*>(display);
  if (!d) return;
  while (XPending(d)) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == KeyPress && ev.xkey.keycode == keycode) {
      if (!held) Deliver();
      held = true;
    } else if (ev.type == KeyRelease && ev.xkey.keycode == keycode) {
      held = false;
    }
  }
}

void HotKey::Deliver() {
  // A handler may close a window; work on a copy.
  auto targets = windows;
  for (auto& [window, id] : targets) {
    wxKeyEvent press(wxEVT_HOTKEY);
    press.SetId(id);
    press.SetEventObject(window);
    window->GetEventHandler()->AddPendingEvent(press);
  }
}
