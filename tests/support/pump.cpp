// Event-loop pumping for GUI tests.
#include "support/pump.h"

#include <chrono>
#include <thread>
#include <wx/app.h>
#include <wx/evtloop.h>

// Waits by running the active event loop in slices of about 5 ms and testing a condition between
// them, or by plain sleeping when no loop is active. PumpFor passes a condition that never holds,
// so only the deadline ends it.
bool PumpUntil(const std::function<bool()>& cond, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop) {
      loop->DispatchTimeout(5);
      if (wxTheApp) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}
