// How long the window thread stalls when a room window opens and when it closes, with
// real sound devices: the call itself and the longest gap of a 2 ms heartbeat timer in
// the 600 ms after it. Beside it, in the same run, the old way: PortAudio initialised,
// a stream opened and started on the window thread (and stopped, closed, terminated).
// Run it through bench/stall, which provides the sound daemon and a display.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "net/room.h"
#include "support/asserts.h"
#include "support/pump.h"
#include "ui/roomwindow.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Beats every 2 ms on the window thread; the longest gap between beats is the stall.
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

struct Figures {
  std::vector<double> call, gap;  // ms
  void Print(const char* what) const {
    auto worst = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0 : v[v.size() / 2];
    };
    std::printf("  %-34s call median %6.1f ms, worst %6.1f; longest heartbeat gap median %6.1f ms, worst %6.1f\n", what,
                median(call), worst(call), median(gap), worst(gap));
  }
};

int Silence(const void*, void* out, unsigned long n, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
  std::fill_n(static_cast<short*>(out), n, short(0));
  return paContinue;
}

// `action` on the window thread, then 600 ms of the event loop.
void Measure(Heartbeat& beat, Figures& f, const std::function<void()>& action) {
  PumpFor(100);
  beat.Reset();
  double start = Now();
  action();
  f.call.push_back((Now() - start) * 1000);
  PumpFor(600);
  f.gap.push_back(std::max(beat.longest, Now() - beat.last) * 1000);
}

void LogAssert(const wxString& file, int line, const wxString&, const wxString& cond, const wxString&) {
  if (!IsKnownLayoutAssert(cond))
    std::fprintf(stderr, "wx assert %s:%d: %s\n", static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(cond.utf8_str()));
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  wxSetAssertHandler(LogAssert);
  if (!wxEntryStart(argc, argv)) return 2;
  if (!wxTheApp->CallOnInit()) return 3;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Error);
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    Heartbeat beat;
    beat.Start(2);
    PumpFor(300);

    Figures oldOpen, oldClose, newOpen, newClose, bareOpen, bareClose;
    for (int r = 0; r < rounds; ++r) {
      PaStream* stream = nullptr;
      Measure(beat, oldOpen, [&] {
        Pa_Initialize();
        PaStreamParameters in{Pa_GetDefaultInputDevice(), 1, paInt16, 0.15, nullptr};
        PaStreamParameters out{Pa_GetDefaultOutputDevice(), 1, paInt16, 0.15, nullptr};
        if (Pa_OpenStream(&stream, &in, &out, 8000, 160, paNoFlag, Silence, nullptr) == paNoError)
          Pa_StartStream(stream);
        else
          stream = nullptr;
      });
      Measure(beat, oldClose, [&] {
        if (stream) {
          Pa_StopStream(stream);
          Pa_CloseStream(stream);
        }
        Pa_Terminate();
      });
    }
    for (int r = 0; r < rounds; ++r) {
      RoomWindow* w = nullptr;
      auto room = std::make_shared<Room>();
      room->name = wxS("Stall");
      room->userid = frame->me->id;
      room->host = wxS("127.0.0.1");
      Measure(beat, newOpen, [&] {
        w = new RoomWindow(frame->me, room, frame, 107, wxS("Untitled1"));
        w->Show();
      });
      bool duplex = w->Engine().WaitReady() && w->Engine().dbg_mic;
      if (r == 0) std::printf("room window's engine: %s\n", duplex ? "duplex" : "NOT duplex (no devices?)");
      Measure(beat, newClose, [&] { w->Close(); });
    }
    // The same windows without any sound device: what the window itself costs.
    RoomWindow::sounddevices = Audio::Devices::None;
    for (int r = 0; r < rounds; ++r) {
      RoomWindow* w = nullptr;
      auto room = std::make_shared<Room>();
      room->name = wxS("Bare");
      room->userid = frame->me->id;
      room->host = wxS("127.0.0.1");
      Measure(beat, bareOpen, [&] {
        w = new RoomWindow(frame->me, room, frame, 107, wxS("Untitled1"));
        w->Show();
      });
      Measure(beat, bareClose, [&] { w->Close(); });
    }
    std::printf("window-thread stalls, %d rounds each (real devices):\n", rounds);
    oldOpen.Print("old: initialise + open + start");
    oldClose.Print("old: stop + close + terminate");
    newOpen.Print("room window opens");
    newClose.Print("room window closes");
    bareOpen.Print("same window, no sound: opens");
    bareClose.Print("same window, no sound: closes");
    beat.Stop();
    frame->Close(true);
    PumpFor(200);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
