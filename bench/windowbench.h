// What the window-thread benchmarks share: a clock, a heartbeat whose longest gap is the
// window thread's longest stall, and a toolkit application that only reports asserts.
#pragma once

#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "support/asserts.h"

namespace windowbench {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Beats every few ms on the window thread (Start it with the period wanted).
class Heartbeat : public wxTimer {
 public:
  void Notify() override {
    double now = Now();
    if (last > 0) longest = std::max(longest, now - last);
    last = now;
  }
  void Reset() {
    last = Now();
    longest = 0;
  }
  double last = 0, longest = 0;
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

}  // namespace windowbench
