// The push-to-talk hot key: one key combination that reaches every registered room
// window, grabbed on the X11 root window so that it works while another program has
// the focus, or bound inside the room windows where no global grab is possible.
#pragma once

#include <vector>
#include <wx/event.h>
#include <wx/string.h>

class wxWindow;
class wxEventLoopSource;
class wxEventLoopSourceHandler;

#if !wxUSE_HOTKEY
// The toolkit has no hot-key service on this platform; this is the event it would send.
wxDECLARE_EVENT(wxEVT_HOTKEY, wxKeyEvent);
#endif

class HotKey {
 public:
  enum class Mode { Off, Global, Focus };

  static HotKey& Instance();
  // Registers `window` for the combination under `id`: every press sends the window
  // one wxEVT_HOTKEY event with that id.
  void Register(wxWindow* window, int id);
  void Unregister(wxWindow* window, int id);
  Mode GetMode() const { return mode; }
  // The combination as the user types it, e.g. "Ctrl+Shift+F12".
  static wxString Name();
  // What the user is told once: which of the two ways is in force.
  wxString Describe() const;

  // Called when the X connection has events (also by tests).
  void OnXEvents();

 private:
  HotKey() = default;
  bool Grab();
  void Release();
  void Deliver();

  Mode mode = Mode::Off;
  void* display = nullptr;  // the Xlib connection of the grab
  unsigned keycode = 0;
  bool held = false;        // a press seen, its release not yet: auto-repeat is ignored
  wxEventLoopSource* source = nullptr;
  wxEventLoopSourceHandler* sourcehandler = nullptr;  // owned; the source does not own it
  std::vector<std::pair<wxWindow*, int>> windows;
};
