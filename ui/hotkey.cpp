// Push-to-talk hot key: X11 root-window grab with a focus-bound fallback.
#include "ui/hotkey.h"

#include <gdk/gdkx.h>
#include <glib.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <string>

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

// A Wayland compositor gives X11 clients no keys typed into other programs' windows, and
// a toolkit window on Wayland gets none through X11 either.
bool WaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string(type) == "wayland") || (display && *display);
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
  if (limit == Limit::Wayland)
    return wxS("Notification: This is a Wayland session: ") + Name() +
           wxS(" does not work while another program's window has the focus (Wayland gives no program the keys "
               "typed into other programs' windows). It still switches speaking on and off while a Parlivox room "
               "window has the focus, and the \"Send Voice\" button always does.");
  return wxS("Notification: ") + Name() +
         wxS(" cannot be grabbed for the whole desktop; it switches speaking on and off while a room window has the focus.");
}

wxString HotKey::News() {
  wxString now = Describe();
  if (now == told) return wxString();
  told = now;
  return now;
}

// The connection is opened once and kept after the grab is let go: a new one costs a
// handshake with the X server, and the next room window would wait for it.
bool HotKey::Grab() {
  if (!display) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    keycode = XKeysymToKeycode(d, kKey);
    if (!keycode) {
      XCloseDisplay(d);
      return false;
    }
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);  // holding the keys is one press
    display = d;
  }
  Display* d = static_cast<Display*>(display);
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
    // Whatever part of the grab went through is given back.
    XUngrabKey(d, AnyKey, AnyModifier, root);
    XFlush(d);
    return false;
  }
  XSelectInput(d, root, KeyPressMask | KeyReleaseMask);
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  sourcehandler = new XSource;
  if (loop) source = loop->AddSourceForFD(ConnectionNumber(d), sourcehandler, wxEVENT_SOURCE_INPUT);
  if (!source) {
    delete sourcehandler;
    sourcehandler = nullptr;
    XUngrabKey(d, AnyKey, AnyModifier, root);
    XSelectInput(d, root, NoEventMask);
    XFlush(d);
    return false;
  }
  return true;
}

void HotKey::Release() {
  delete source;
  source = nullptr;
  delete sourcehandler;
  sourcehandler = nullptr;
  if (display && mode == Mode::Global) {
    Display* d = static_cast<Display*>(display);
    XUngrabKey(d, AnyKey, AnyModifier, DefaultRootWindow(d));
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    XFlush(d);
    // Keys that came before the grab ended must not reach the next one.
    XEvent ev;
    while (XPending(d)) XNextEvent(d, &ev);
  }
  mode = Mode::Off;
  limit = Limit::NoLimit;
  held = false;
}

void HotKey::Register(wxWindow* window, int id) {
  if (mode == Mode::Off) {
    if (WaylandSession()) {
      mode = Mode::Focus;
      limit = Limit::Wayland;
    } else {
      mode = Grab() ? Mode::Global : Mode::Focus;
      limit = mode == Mode::Global ? Limit::NoLimit : Limit::Taken;
    }
  }
  windows.emplace_back(window, id);
  window->Bind(wxEVT_ACTIVATE, &HotKey::OnActivate);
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
      window->Unbind(wxEVT_ACTIVATE, &HotKey::OnActivate);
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
      if (!held) DeliverAfterToolkit();
      held = true;
    } else if (ev.type == KeyRelease && ev.xkey.keycode == keycode) {
      held = false;
    }
  }
}

// The user's last room is the one they activated last: it moves to the end.
void HotKey::OnActivate(wxActivateEvent& event) {
  event.Skip();
  if (!event.GetActive()) return;
  auto& list = Instance().windows;
  auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
  for (auto it = list.begin(); it != list.end(); ++it)
    if (it->first == window) {
      auto entry = *it;
      list.erase(it);
      list.push_back(entry);
      break;
    }
}

wxWindow* HotKey::Target() const {
  // A window that is not shown (a room still being joined) never speaks.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if (it->first->IsShown()) return it->first;
  return nullptr;
}

// The press comes on the grab's own connection; the focus changes that tell which room
// the user used last come on the toolkit's, which may be behind (the window thread was
// busy, or stopped for a moment): picking now could take a room the user has already
// left. A round trip on the toolkit's connection brings in every event the server sent
// it before the press; the press is then handled at idle priority, which the main loop
// reaches only when the toolkit has no event left to handle.
void HotKey::DeliverAfterToolkit() {
  GdkDisplay* toolkit = gdk_display_get_default();
  if (toolkit && GDK_IS_X11_DISPLAY(toolkit)) XSync(gdk_x11_display_get_xdisplay(toolkit), False);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer) -> gboolean {
        Instance().Deliver();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

void HotKey::Deliver() {
  wxWindow* window = Target();
  if (!window) return;
  int id = 0;
  for (auto& entry : windows)
    if (entry.first == window) id = entry.second;
  wxKeyEvent press(wxEVT_HOTKEY);
  press.SetId(id);
  press.SetEventObject(window);
  window->GetEventHandler()->AddPendingEvent(press);
}
