// The push-to-talk hot key: one key combination that reaches the room window the user
// used last, grabbed on the X11 root window so that it works while another program has
// the focus, or bound inside the room windows where no global grab is possible (another
// program holds the combination, no X11 display, or a Wayland session, whose windows an
// X11 grab never sees).
#pragma once

#include <vector>
#include <wx/event.h>
#include <wx/string.h>

class wxWindow;
class wxEventLoopSource;
class wxEventLoopSourceHandler;
class wxActivateEvent;

#if !wxUSE_HOTKEY
// The toolkit has no hot-key service on this platform; this is the event it would send.
wxDECLARE_EVENT(wxEVT_HOTKEY, wxKeyEvent);
#endif

class HotKey {
 public:
  enum class Mode { Off, Global, Focus };
  // Why the key is only bound inside the room windows.
  enum class Limit { NoLimit, Taken, Wayland };

  static HotKey& Instance();
  // Registers `window` for the combination under `id`. A press sends one wxEVT_HOTKEY
  // event with that id to one window: of the registered windows that are shown, the
  // one activated (or, never activated, registered) most recently. A press read on the
  // grab's connection picks its window only after the toolkit has handled every focus
  // change the X server made before it.
  void Register(wxWindow* window, int id);
  void Unregister(wxWindow* window, int id);
  Mode GetMode() const { return mode; }
  // The combination as the user types it, e.g. "Ctrl+Shift+F12".
  static wxString Name();
  // What the user is told: which of the two ways is in force, and on Wayland what
  // still works.
  wxString Describe() const;
  // Describe() the first time it says something new, else an empty string: the log
  // tells each situation once.
  wxString News();
  // The window a press goes to now, or null.
  wxWindow* Target() const;

  // Called when the X connection has events (also by tests).
  void OnXEvents();

 private:
  HotKey() = default;
  bool Grab();
  void Release();
  void Deliver();
  // Deliver() once the toolkit has caught up with the X server.
  void DeliverAfterToolkit();
  static void OnActivate(wxActivateEvent& event);

  Mode mode = Mode::Off;
  Limit limit = Limit::NoLimit;
  wxString told;
  void* display = nullptr;  // the Xlib connection of the grab, kept open for the next one
  unsigned keycode = 0;
  bool held = false;        // a press seen, its release not yet: auto-repeat is ignored
  wxEventLoopSource* source = nullptr;
  wxEventLoopSourceHandler* sourcehandler = nullptr;  // owned; the source does not own it
  // Registered windows and their ids, the one activated or registered most recently last.
  std::vector<std::pair<wxWindow*, int>> windows;
};
