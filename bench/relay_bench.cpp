// How fast a room window relays voice, beside a bare C relay loop, in one run.
//
// Both relays get the same datagrams (a real P_VOICE message from one link) and pass
// each to three other links; three receiver sockets count what arrives. A sender paces
// the datagrams at increasing rates. For each relay the bench prints the highest rate at
// which every datagram reached all three receivers without a backlog left behind, and
// the saturated rate (datagrams relayed per second while the sender runs faster than the
// relay). With --syscalls it also counts, with strace on the relaying thread alone, the
// system calls per relayed datagram at a low rate.
//
// The bare loop is the classic one: poll, recvfrom, three sendto. The room window is the
// program's own: a main window and a room window on the window thread, linked to four
// scripted members on loopback. Run it through bench/relay, which gives it a display and
// a network namespace of its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "room/wire.h"
#include "support/asserts.h"
#include "relaykit.h"
#include "windowbench.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "ui/roomwindow.h"

namespace {

using namespace relaykit;

std::string Message(const Packet& p) { return std::string(reinterpret_cast<const char*>(p.data), p.Size()); }

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  relaykit::Options options;
  options.maxrate = 80000;
  if (!relaykit::ReadOptions(argc, argv, "relay_bench", options)) return 2;
  const double seconds = options.seconds;
  const int maxrate = options.maxrate;
  const bool syscalls = options.syscalls;
  int wxargc = 1;
  if (int failed = windowbench::StartToolkit(wxargc, argv)) return failed;
  RoomWindow::sounddevices = Audio::Devices::None;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    frame->me->name = wxS("Ada");
    const pid_t windowtid = static_cast<pid_t>(::syscall(SYS_gettid));
    PumpFor(300);

    // A room window owned here, linked to the speaker and to the three receivers.
    RoomWindow* w = windowbench::OpenOwnedRoom(frame, wxS("Relay"));

    // The three receivers' ends, then the speaker's.
    std::vector<int> ends;
    for (int i = 0; i < 4; ++i) {
      sockaddr_in bound;
      ends.push_back(LoopbackSocket(bound));
    }
    Receivers r(ends);
    const int speaker = r.Fd(3);
    struct LinkEnd {
      int fd;
      uint16_t port;
      uint16_t theirs;
      Session* session;
    };
    std::vector<LinkEnd> links = {{speaker, r.Port(3), 0x11, nullptr}};
    for (int i = 0; i < 3; ++i) links.push_back({r.Fd(i), r.Port(i), static_cast<uint16_t>(0x22 + 0x11 * i), nullptr});
    uint32_t id = 0xA1;
    for (LinkEnd& l : links) {
      auto user = std::make_shared<User>();
      user->session = l.theirs;
      wxIPV4address at;
      at.Hostname(wxS("127.0.0.1"));
      at.Service(l.port);
      l.session = frame->NewSession(user, at);
      l.session->SetSessionHandler(w->side);
      const sockaddr_in to = Loopback(frame->BoundPort());
      const std::string record = U16(l.session->number) + Head(P_PEER_RECORD) + UserRecord(id++, l.port, "M", "127.0.0.1");
      for (const std::string& bytes : {U16(l.session->number) + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"), record}) {
        ::sendto(l.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        PumpFor(50);
      }
      for (size_t i = 0; i < r.Size(); ++i)
        if (r.Fd(i) == l.fd) r.SetAnswer(i, record);
    }
    PumpFor(200);
    r.Discard();
    // The set-up the figures stand on: four live links of the room window, and the room
    // window still open. Checked again after every step; a bench whose links ended
    // measures nothing.
    auto holds = [&](const char* when) {
      std::string broken;
      if (std::find(frame->currentrooms.begin(), frame->currentrooms.end(), w->side) == frame->currentrooms.end())
        broken = "the room window is no longer open";
      else if (w->side->me->directpeers.size() != 4)
        broken = "the room window has " + std::to_string(w->side->me->directpeers.size()) + " links, not 4";
      for (const LinkEnd& l : links)
        if (broken.empty() && (l.session->trash || l.session->handler != w->side))
          broken = "the room window's link to port " + std::to_string(l.port) + " ended";
      if (broken.empty()) return true;
      std::fprintf(stderr, "relay_bench: FAILED %s: %s; the figures above do not measure the relay\n", when,
                   broken.c_str());
      return false;
    };
    if (!holds("after the links were made")) return 1;
    r.Resume();

    // A real voice frame from someone further away, as the speaker's link passes it on.
    SpeexEncoder encoder;
    short samples[160];
    for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>((i % 20) * 1000 - 10000);
    Packet voice;
    WriteVoice(voice, 0x5151, SpeexFrame(encoder, samples));
    const std::string toroom = U16(links[0].session->number) + Message(voice);
    const std::string tobare = U16(0x11) + Message(voice);
    std::printf("datagram: %zu bytes (P_VOICE), relayed to 3 links; %.1f s per rate\n", toroom.size(), seconds);

    BareRelay bare({r.Port(0), r.Port(1), r.Port(2)});
    auto idle = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    auto pump = [](int ms) { PumpFor(ms); };

    // The two relays take turns at each rate, so both see the same machine.
    const std::vector<int> rates = Rates(maxrate);
    Summary sbare, sroom;
    std::printf("%7s | %-34s | %-34s\n", "rate/s", "bare loop: delivered, lag, relayed/s", "room window: delivered, lag, relayed/s");
    for (int rate : rates) {
      Step b = Run({{speaker, tobare}}, bare.Port(), 3, rate, seconds, r, idle);
      Step w2 = Run({{speaker, toroom}}, frame->BoundPort(), 3, rate, seconds, r, pump);
      sbare.Take(b);
      sroom.Take(w2);
      std::printf("%7d | %-34s | %-34s\n", rate, Cell(b).c_str(), Cell(w2).c_str());
      std::fflush(stdout);
      const std::string step = "after the step at " + std::to_string(rate) + "/s";
      if (!holds(step.c_str())) return 1;
      // Below the rate the bare loop passes whole, the room window must pass some.
      if (b.Complete() && w2.got == 0) {
        std::fprintf(stderr, "relay_bench: FAILED %s: the room window relayed nothing\n", step.c_str());
        return 1;
      }
    }
    PrintSummary(sbare, "room window", sroom);

    if (syscalls) {
      const int rate = 500;
      Step b, w2;
      long nb = CountSyscalls(bare.Tid(), [&] { b = Run({{speaker, tobare}}, bare.Port(), 3, rate, seconds, r, idle); });
      long nw = -1;
      // The window thread is this one: strace watches it from outside while it pumps.
      nw = CountSyscalls(windowtid, [&] { w2 = Run({{speaker, toroom}}, frame->BoundPort(), 3, rate, seconds, r, pump); });
      std::printf("\nsystem calls per relayed datagram at %d/s (strace on the relaying thread):\n", rate);
      std::printf("  bare loop   %5.1f (%ld calls, %llu relayed)\n", b.got ? 3.0 * nb / double(b.got) : 0.0, nb,
                  static_cast<unsigned long long>(b.got / 3));
      std::printf("  room window %5.1f (%ld calls, %llu relayed)\n", w2.got ? 3.0 * nw / double(w2.got) : 0.0, nw,
                  static_cast<unsigned long long>(w2.got / 3));
    }
    if (!holds("at the end of the run")) return 1;
    std::printf("set-up held to the end: 4 live links; %llu record requests answered by the link ends\n",
                static_cast<unsigned long long>(r.Answered()));
    frame->Close(true);
    PumpFor(200);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
