// How long the window thread stalls when a room window opens and when it closes, with
// real sound devices: the call itself and the longest gap of a 2 ms heartbeat timer in
// the 600 ms after it. A room window opens in one of two ways: "Make a Room" (the main
// window builds it and shows it on the next turn of the event loop) or a join (built
// when the request goes out, shown when the answer comes). Beside them, in the same run,
// the old way: PortAudio initialised, a stream opened and started on the window thread
// (and stopped, closed, terminated); and, for reference, a window built and shown in
// one turn, which the program no longer does.
// Run it through bench/stall, which provides the sound daemon and a display.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/room.h"
#include "support/asserts.h"
#include "windowbench.h"
#include "support/pump.h"
#include "ui/roomcommand.h"
#include "ui/roomwindow.h"

namespace {

using windowbench::Heartbeat;
using windowbench::Now;



struct Figures {
  std::vector<double> call, gap;  // ms
  void Print(const char* what) const {
    auto longest = [](const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); };
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v.empty() ? 0 : v[v.size() / 2];
    };
    std::printf("  %-44s call median %6.1f ms, longest %6.1f; heartbeat gap median %6.1f ms, longest %6.1f\n", what,
                median(call), longest(call), median(gap), longest(gap));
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



}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  if (int failed = windowbench::StartToolkit(argc, argv)) return failed;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    Heartbeat beat;
    beat.Start(2);
    PumpFor(300);

    Figures oldOpen, oldClose;
    bool oldfound = true;
    std::vector<std::string> broken;  // what did not hold of the set-up
    for (int r = 0; r < rounds; ++r) {
      PaStream* stream = nullptr;
      Measure(beat, oldOpen, [&] {
        Pa_Initialize();
        PaStreamParameters in{Pa_GetDefaultInputDevice(), 1, paInt16, 0.15, nullptr};
        PaStreamParameters out{Pa_GetDefaultOutputDevice(), 1, paInt16, 0.15, nullptr};
        if (Pa_OpenStream(&stream, &in, &out, 8000, 160, paNoFlag, Silence, nullptr) == paNoError) {
          Pa_StartStream(stream);
        } else {
          stream = nullptr;
          oldfound = false;
        }
      });
      Measure(beat, oldClose, [&] {
        if (stream) {
          Pa_StopStream(stream);
          Pa_CloseStream(stream);
        }
        Pa_Terminate();
      });
    }
    // The user's own record counts as configured, so that "Make a Room" goes through alone.
    frame->me->noconfig = false;
    auto newroom = [&](const char* name) {
      auto room = std::make_shared<Room>();
      room->name = wxString::FromUTF8(name);
      room->userid = frame->me->id;
      room->host = wxS("127.0.0.1");
      return room;
    };
    // "Make a Room", as the dialog's button hands it to the main window.
    auto makeroom = [&](Figures& open, Figures& close) {
      RoomWindow* w = nullptr;
      double t0 = Now();
      beat.gaps.clear();
      Measure(beat, open, [&] {
        wxCommandEvent event(parlivox::kRoomCommandEvent, parlivox::ID_MAKEROOM);
        PutRoom(event, newroom("Stall"));
        frame->MakeRoomEvent(event);
        w = frame->currentrooms.empty() ? nullptr : RoomWindow::Of(frame->currentrooms.back());
      });
      // STALL_TRACE=1: when each window-thread gap of 8 ms or more began, from the
      // start of the measure (the action runs at about +100 ms), and when the streams started.
      if (w && std::getenv("STALL_TRACE")) {
        double opened = w->Engine().Core().watch.openedat;
        std::printf("   call %.1f ms;", open.call.back());
        if (opened > 0) std::printf(" streams started at %+.0f ms;", (opened - t0) * 1000);
        std::printf(" gaps:");
        for (auto& g : beat.gaps) std::printf(" at %+.0f ms %.1f ms", (g.first - t0) * 1000, g.second * 1000);
        std::printf("\n");
      }
      if (!w || !w->IsShown()) broken.push_back("a made room's window is missing or not shown");
      if (w) Measure(beat, close, [&] { w->Close(); });
      return w;
    };
    Figures makeOpen, makeClose, joinBuild, joinShow, joinClose, bareOpen, bareClose, oneTurn, oneTurnClose;
    for (int r = 0; r < rounds; ++r) {
      makeroom(makeOpen, makeClose);
      // A join: built and hidden while the request is out, shown when it is accepted.
      RoomWindow* w = nullptr;
      Measure(beat, joinBuild, [&] { w = new RoomWindow(newroom("Join"), frame, 107, wxS("Untitled1")); });
      Measure(beat, joinShow, [&] { w->Joined(); });
      bool duplex = w->Engine().WaitReady() && w->Engine().dbg_mic;
      if (r == 0) std::printf("room window's engine: %s\n", duplex ? "duplex" : "NOT duplex (no devices?)");
      if (!duplex) broken.push_back("a joined room window's engine has no duplex stream (sound devices?)");
      Measure(beat, joinClose, [&] { w->Close(); });
    }
    // The same without any sound device: what the window itself costs.
    RoomWindow::sounddevices = Audio::Devices::None;
    for (int r = 0; r < rounds; ++r) {
      makeroom(bareOpen, bareClose);
      RoomWindow* w = nullptr;
      Measure(beat, oneTurn, [&] {
        w = new RoomWindow(newroom("Bare"), frame, 107, wxS("Untitled1"));
        w->Show();
      });
      Measure(beat, oneTurnClose, [&] { w->Close(); });
    }
    std::printf("window-thread stalls, %d rounds each (real devices):\n", rounds);
    oldOpen.Print("old: initialise + open + start");
    oldClose.Print("old: stop + close + terminate");
    makeOpen.Print("Make a Room: window opens");
    makeClose.Print("Make a Room: window closes");
    joinBuild.Print("join: window built (hidden)");
    joinShow.Print("join: accepted, window shown");
    joinClose.Print("join: window closes");
    std::printf("without sound devices:\n");
    bareOpen.Print("Make a Room: window opens");
    bareClose.Print("Make a Room: window closes");
    oneTurn.Print("built and shown in one turn (reference)");
    oneTurnClose.Print("that window closes");
    // Every window opened was closed again, and the old way found its devices.
    PumpFor(300);
    if (!frame->currentrooms.empty()) broken.push_back("room windows are still open at the end");
    for (wxWindow* top : wxTopLevelWindows)
      if (dynamic_cast<RoomWindow*>(top)) {
        broken.push_back("a room window was not destroyed");
        break;
      }
    if (!oldfound) broken.push_back("the old way found no sound devices");
    if (!broken.empty()) {
      std::sort(broken.begin(), broken.end());
      broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
      for (const std::string& b : broken) std::fprintf(stderr, "stall_bench: FAILED: %s\n", b.c_str());
      return 1;
    }
    beat.Stop();
    frame->Close(true);
    PumpFor(200);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
