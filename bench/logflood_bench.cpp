// Voice while a long log is written: a scripted peer sends a room window 50 real Speex
// frames a second over loopback while 50,000 lines are written to the main window's log
// and the room window's, as NotifyUser writes them. A second thread takes the frames out
// of the speaker's ring, as the sound callback would, and notes when each arrives; the
// longest gap between two, against the 20 ms the peer keeps, is the figure. The same is
// measured first without the log, for comparison.
// Run it through bench/logflood, which provides the display and a network namespace.
// Usage: logflood_bench [rounds, default 1] [lines, default 50000]
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "net/room.h"
#include "room/wire.h"
#include "support/asserts.h"
#include "windowbench.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "ui/logbox.h"
#include "ui/roomwindow.h"

namespace {

using windowbench::Heartbeat;
using windowbench::Now;

constexpr uint32_t kSpeaker = 0x5151;
int floodlines = 50000;  // lines written to each log; the second argument changes it
constexpr int kLinesPerTick = 100;  // a flood of notices: 100 lines every 5 ms
constexpr int kTickMs = 5;




// The scripted peer: one datagram every 20 ms on an absolute schedule.
class Talker {
 public:
  explicit Talker(uint16_t port) {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Talker() {
    Stop();
    if (fd >= 0) close(fd);
  }
  uint16_t Port() {
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t n = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &n);
    return ntohs(me.sin_port);
  }
  void Send(const std::vector<std::string>& once) {
    for (const std::string& d : once) sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void Start(std::vector<std::string> frames) {
    datagrams = std::move(frames);
    thread = std::thread([this] {
      timespec next;
      clock_gettime(CLOCK_MONOTONIC, &next);
      for (size_t i = 0; !stop.load(); ++i) {
        const std::string& d = datagrams[i % datagrams.size()];
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        sent.fetch_add(1);
        next.tv_nsec += 20000000L;
        if (next.tv_nsec >= 1000000000L) {
          next.tv_nsec -= 1000000000L;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      }
    });
  }
  void Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
  std::atomic<uint64_t> sent{0};

 private:
  std::vector<std::string> datagrams;
  int fd = -1;
  sockaddr_in to{};
  std::atomic<bool> stop{false};
  std::thread thread;
};

// Plays the sound callback's part for the speaker's ring: takes each frame as soon as
// it is there and notes the time.
class Ear {
 public:
  explicit Ear(const Audio& audio) : engine(audio) {
    arrivals.reserve(100000);
    thread = std::thread([this] { Run(); });
  }
  ~Ear() {
    stop = true;
    thread.join();
  }
  // Arrival times (seconds) in [from, to).
  std::vector<double> Between(double from, double to) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<double> out;
    for (double t : arrivals)
      if (t >= from && t < to) out.push_back(t);
    return out;
  }

 private:
  void Run() {
    while (!stop.load()) {
      IDRingStream* ring = nullptr;
      for (unsigned i = 0; i < engine.SpeakerCount(); ++i)
        if (engine.SpeakerRing(i).id == kSpeaker) ring = const_cast<IDRingStream*>(&engine.SpeakerRing(i));
      while (ring && ring->Get()) {
        std::lock_guard<std::mutex> guard(lock);
        arrivals.push_back(Now());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  const Audio& engine;
  std::mutex lock;
  std::vector<double> arrivals;
  std::atomic<bool> stop{false};
  std::thread thread;
};

struct Gaps {
  double longest = 0, median = 0;
  size_t frames = 0, over = 0;  // frames; gaps longer than 30 ms
};

Gaps Measure(const std::vector<double>& t) {
  Gaps g;
  g.frames = t.size();
  std::vector<double> d;
  for (size_t i = 1; i < t.size(); ++i) d.push_back((t[i] - t[i - 1]) * 1000);
  if (d.empty()) return g;
  g.longest = *std::max_element(d.begin(), d.end());
  g.over = static_cast<size_t>(std::count_if(d.begin(), d.end(), [](double x) { return x > 30; }));
  std::sort(d.begin(), d.end());
  g.median = d[d.size() / 2];
  return g;
}

long Lines(wxTextCtrl& box) { return box.GetNumberOfLines(); }

// Ends the bench with a message when its set-up does not hold.
void Require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "logflood_bench: FAILED: %s; the figures do not measure the log's cost\n", what.c_str());
  std::exit(1);
}


}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 1;
  if (argc > 2) floodlines = std::atoi(argv[2]);
  if (rounds < 1 || floodlines < 1) {
    std::fprintf(stderr, "usage: logflood_bench [rounds] [lines]\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (int failed = windowbench::StartToolkit(argc, argv)) return failed;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    RoomWindow::sounddevices = Audio::Devices::None;
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    RoomWindow* w = windowbench::OpenOwnedRoom(frame, wxS("Flood"));
    auto* roomlog = static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxS("OutText"), w));

    // Real frames of a 440 Hz tone, each as the datagram a linked peer would send.
    SpeexEncoder encoder;
    std::vector<PCMFrame> pcm(50);
    for (size_t f = 0; f < pcm.size(); ++f)
      for (int i = 0; i < parlivox::kFrameSamples; ++i)
        pcm[f].data[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 440 * (f * 160 + i) / 8000.0));
    std::vector<std::string> payloads;
    for (const PCMFrame& p : pcm) {
      Packet message;
      WriteVoice(message, kSpeaker, SpeexFrame(encoder, p.data));
      payloads.emplace_back(reinterpret_cast<const char*>(message.data), message.Size());
    }
    Talker voice(frame->BoundPort());
    uint16_t talkerport = voice.Port();
    auto user = std::make_shared<User>();
    user->session = 0x101;
    wxIPV4address at;
    at.Hostname("127.0.0.1");
    at.Service(talkerport);
    Session* session = frame->NewSession(user, at);
    session->SetSessionHandler(w->side);
    std::vector<std::string> datagrams;
    for (const std::string& p : payloads) datagrams.push_back(U16(session->number) + p);
    // The peer makes the link as a member would (its address as seen, then its record),
    // so that the window keeps it; its voice follows.
    std::string number = U16(session->number);
    std::vector<std::string> greeting{number + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"),
                                      number + Head(P_PEER_RECORD) + UserRecord(kSpeaker, talkerport, "Sue", "127.0.0.1")};
    voice.Send(greeting);
    PumpFor(300);
    // Received voice reaches the speaker's ring through the engine's decoder thread, as it
    // does with sound devices.
    const_cast<Audio&>(w->Engine()).StartDecoder();
    auto ear = std::make_unique<Ear>(w->Engine());
    voice.Start(datagrams);
    PumpFor(500);

    std::printf("voice at 50 frames/s while %d lines go to both logs (%d every %d ms), %d round(s):\n", floodlines,
                kLinesPerTick, kTickMs, rounds);
    static const char* const kWords[] = {"Notification: Remote user asked for the room list",
                                         "Error: Unknown packet recieved from 127.0.0.1",
                                         "Notification: A member left the room",
                                         "Attempting to join room: 127.0.0.1",
                                         "Notification: Room created.",
                                         "Remote user has disconnected...",
                                         "//He was not my father"};
    Heartbeat beat;
    beat.Start(2);
    for (int r = 0; r < rounds; ++r) {
      double quietfrom = Now();
      beat.Reset();
      PumpFor(3000);
      double quietto = Now();
      double quietstall = beat.longest;
      // The flood: every tick writes its share to both logs.
      int written = 0;
      double longesttick = 0;
      wxTimer ticker;
      ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        double start = Now();
        for (int i = 0; i < kLinesPerTick && written < floodlines; ++i, ++written) {
          // Words change from line to line, so that nothing folds.
          wxString line = wxString::Format(wxS("%s (ID:%d)"), kWords[written % 7], written);
          frame->NotifyUser(line);
          w->NotifyUser(line);
        }
        longesttick = std::max(longesttick, Now() - start);
      });
      double floodfrom = Now();
      beat.Reset();
      ticker.Start(kTickMs);
      PumpUntil([&] { return written >= floodlines; }, 120000);
      ticker.Stop();
      PumpFor(200);  // whatever the last lines left for the event loop
      double floodto = Now();
      double floodstall = beat.longest;
      Gaps quiet = Measure(ear->Between(quietfrom, quietto));
      Gaps flood = Measure(ear->Between(floodfrom, floodto));
      std::printf("  round %d: without the log: %4zu frames in %.1f s, gap median %5.1f ms, longest %6.1f, %zu over 30 ms;"
                  " longest window-thread stall %.1f ms\n",
                  r + 1, quiet.frames, quietto - quietfrom, quiet.median, quiet.longest, quiet.over, quietstall * 1000);
      std::printf("           log written:     %4zu frames in %.1f s, gap median %5.1f ms, longest %6.1f, %zu over 30 ms;"
                  " longest window-thread stall %.1f ms (longest tick of %d lines to both logs %.1f ms)\n",
                  flood.frames, floodto - floodfrom, flood.median, flood.longest, flood.over, floodstall * 1000,
                  kLinesPerTick, longesttick * 1000);
      std::printf("           lines shown: main window %ld, room window %ld\n", Lines(*frame->OutText), Lines(*roomlog));
      // The set-up held through the round: the flood was written whole, both logs show
      // it (as many lines as they keep), and voice reached the speaker's ring throughout.
      const long shown = std::min<long>(floodlines, static_cast<long>(LogBox::kKeep));
      Require(written == floodlines, "the flood stopped at " + std::to_string(written) + " lines");
      Require(Lines(*frame->OutText) >= shown && Lines(*roomlog) >= shown, "the logs show fewer lines than written");
      Require(quiet.frames > 0 && flood.frames > 0, "no voice reached the speaker's ring in round " + std::to_string(r + 1));
    }
    voice.Stop();
    PumpFor(300);
    // The link the voice came on is still the room window's, and the window still open.
    Require(!session->trash && session->handler == w->side, "the voice link of the room window ended");
    Require(std::find(frame->currentrooms.begin(), frame->currentrooms.end(), w->side) != frame->currentrooms.end(),
            "the room window closed");
    std::printf("frames sent %llu, arrived %zu\n", static_cast<unsigned long long>(voice.sent.load()),
                ear->Between(0, 1e18).size());
    ear.reset();  // before the window and its engine go
    frame->Close(true);
    PumpFor(200);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
