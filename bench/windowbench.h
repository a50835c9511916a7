// What the window-thread benchmarks share: a clock, a heartbeat whose longest gap is the
// window thread's longest stall, and a toolkit application that only reports asserts.
#pragma once

#include <wx/app.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <memory>

#include "app/ParlivoxFrm.h"
#include "net/room.h"
#include "support/asserts.h"
#include "ui/roomwindow.h"

namespace windowbench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Beats every few ms on the window thread (Start it with the period wanted).
class Heartbeat : public wxTimer {
 public:
  void Notify() override {
    double now = Now();
    if (last > 0 && now - last > 0.008) gaps.push_back({last, now - last});
    if (last > 0) longest = std::max(longest, now - last);
    last = now;
  }
  void Reset() {
    last = Now();
    longest = 0;
  }
  double last = 0, longest = 0;
  std::vector<std::pair<double, double>> gaps;  // (start, length) of each gap over 8 ms
};

// Prints what the toolkit asserts, but the layout notices it gives on a virtual display.
inline void LogAssert(const wxString& file, int line, const wxString&, const wxString& cond, const wxString&) {
  if (!IsKnownLayoutAssert(cond))
    std::fprintf(stderr, "wx assert %s:%d: %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(cond.utf8_str()));
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

// Starts the toolkit with quiet logging; 0, or the exit status to give up with.
inline int StartToolkit(int& argc, char** argv) {
  wxSetAssertHandler(LogAssert);
  if (!wxEntryStart(argc, argv)) return 2;
  if (!wxTheApp->CallOnInit()) return 3;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Error);
  return 0;
}

// A shown, connected room window owned by `frame`'s user, as "Make a Room" leaves it.
inline RoomWindow* OpenOwnedRoom(ParlivoxFrm* frame, const wxString& name) {
  auto room = std::make_shared<Room>();
  room->name = name;
  room->userid = frame->me->id;
  room->host = wxS("127.0.0.1");
  auto* w = new RoomWindow(room, frame, 107, wxS("Untitled1"));
  w->Show();
  w->side->connected = true;
  frame->currentrooms.push_back(w->side);
  return w;
}

}  // namespace windowbench
