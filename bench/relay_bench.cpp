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
#include "windowbench.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "ui/roomwindow.h"

namespace {


using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kBuffer = 4 * 1024 * 1024;  // the program's own receive buffer, for both relays

int LoopbackSocket(sockaddr_in& bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  bound = sockaddr_in{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    std::perror("relay_bench: socket");
    std::exit(2);
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return fd;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The far ends of the room window's four links: the speaker's socket and three that
// count the P_VOICE datagrams reaching them, on a thread of their own. Each end answers
// as a member does: a link that has been quiet for a while is asked for its peer's record
// (P_SEEN_ADDRESS), and one that does not answer is taken for gone.
class Receivers {
 public:
  // Takes the speaker's socket over (it is closed with the rest).
  explicit Receivers(int speakerfd) {
    for (int i = 0; i < 3; ++i) fds[i] = LoopbackSocket(addrs[i]);
    fds[3] = speakerfd;
    thread = std::thread([this] { Run(); });
  }
  ~Receivers() {
    stop.store(true);
    thread.join();
    for (int fd : fds) ::close(fd);
  }
  uint16_t Port(int i) const { return ntohs(addrs[i].sin_port); }
  int Fd(int i) const { return fds[i]; }
  uint64_t Count() const { return count.load(std::memory_order_relaxed); }
  uint64_t Answered() const { return answered.load(std::memory_order_relaxed); }
  // What the end on `fd` sends back when asked for its record (set while paused).
  void SetAnswer(int fd, const std::string& datagram) {
    for (int i = 0; i < 4; ++i)
      if (fds[i] == fd) answers[i] = datagram;
  }
  // Everything waiting now is thrown away (the link-making exchange).
  void Discard() {
    paused.store(true);
    char buf[2048];
    for (int fd : fds)
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
  }
  void Resume() { paused.store(false); }

 private:
  void Run() {
    pollfd p[4];
    for (int i = 0; i < 4; ++i) p[i] = {fds[i], POLLIN, 0};
    unsigned char buf[2048];
    while (!stop.load()) {
      if (paused.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (::poll(p, 4, 50) <= 0) continue;
      for (int i = 0; i < 4; ++i) {
        ssize_t n;
        sockaddr_in from;
        socklen_t len = sizeof from;
        while ((n = ::recvfrom(fds[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
          len = sizeof from;
          if (n < 3) continue;
          if (buf[2] == P_VOICE && i < 3) count.fetch_add(1, std::memory_order_relaxed);
          if (buf[2] == P_SEEN_ADDRESS && !answers[i].empty()) {
            ::sendto(fds[i], answers[i].data(), answers[i].size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
            answered.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
    }
  }
  int fds[4];
  sockaddr_in addrs[3];
  std::string answers[4];
  std::atomic<uint64_t> count{0}, answered{0};
  std::atomic<bool> stop{false}, paused{true};
  std::thread thread;
};

// poll, recvfrom, three sendto: what a relay costs with nothing else in the way.
class BareRelay {
 public:
  explicit BareRelay(const Receivers& r) {
    fd = LoopbackSocket(addr);
    for (int i = 0; i < 3; ++i) to[i] = Loopback(r.Port(i));
    thread = std::thread([this] { Run(); });
    while (!tid.load()) std::this_thread::yield();
  }
  ~BareRelay() {
    stop.store(true);
    thread.join();
    ::close(fd);
  }
  uint16_t Port() const { return ntohs(addr.sin_port); }
  pid_t Tid() const { return tid.load(); }

 private:
  void Run() {
    tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    pollfd p{fd, POLLIN, 0};
    unsigned char buf[2048];
    while (!stop.load(std::memory_order_relaxed)) {
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from;
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 3) continue;
      for (int i = 0; i < 3; ++i) {
        buf[0] = static_cast<unsigned char>(0x11 * (i + 1));  // each link's own session number
        buf[1] = 0;
        ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to[i]), sizeof to[i]);
      }
    }
  }
  int fd;
  sockaddr_in addr, to[3];
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::thread thread;
};

// One step: `rate` datagrams per second for `seconds`, from `fd` to `port`.
struct Step {
  int rate = 0;
  uint64_t sent = 0, got = 0;  // got: deliveries (each datagram counts once per receiver)
  double steady = 0;           // relayed datagrams per second while the sender ran
  double lag = 0;              // from the last datagram sent to the last delivery, s
  bool Complete() const { return got == 3 * sent && lag < 0.1; }
};

// Runs the step; `wait` keeps whatever relays on this thread going while it waits.
Step Run(int fd, uint16_t port, const std::string& datagram, int rate, double seconds, const Receivers& r,
         const std::function<void(int ms)>& wait) {
  Step s;
  s.rate = rate;
  const uint64_t total = static_cast<uint64_t>(rate * seconds);
  const uint64_t base = r.Count();
  std::atomic<bool> done{false};
  uint64_t c0 = 0, c1 = 0;
  Clock::time_point t0, t1, end;
  std::thread sender([&] {
    sockaddr_in to = Loopback(port);
    const Clock::time_point start = Clock::now();
    bool marked = false;
    uint64_t i = 0;
    while (i < total) {
      const double elapsed = Seconds(start, Clock::now());
      if (!marked && elapsed >= seconds * 0.3) {
        marked = true;
        c0 = r.Count();
        t0 = Clock::now();
      }
      const uint64_t due = std::min(total, static_cast<uint64_t>(elapsed * rate) + 1);
      for (; i < due; ++i)
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    c1 = r.Count();
    t1 = end = Clock::now();
    done.store(true);
  });
  while (!done.load()) wait(5);
  sender.join();
  s.sent = total;
  s.steady = t1 > t0 ? double(c1 - c0) / 3 / Seconds(t0, t1) : 0;
  // Then until nothing more arrives for 300 ms (a backlog drains first).
  uint64_t last = r.Count();
  Clock::time_point changed = Clock::now();
  double lastArrival = Seconds(end, changed);
  while (Seconds(changed, Clock::now()) < 0.3 && Seconds(end, Clock::now()) < 10) {
    wait(2);
    uint64_t now = r.Count();
    if (now != last) {
      last = now;
      changed = Clock::now();
      lastArrival = Seconds(end, changed);
    }
  }
  s.got = last - base;
  s.lag = lastArrival;
  return s;
}

struct Summary {
  int complete = 0;    // highest rate with every datagram delivered
  double steady = 0;   // saturated rate
  void Take(const Step& s) {
    if (s.Complete() && s.rate > complete) complete = s.rate;
    steady = std::max(steady, s.steady);
  }
};

// The system calls made by thread `tid` while `action` runs, counted by strace.
long CountSyscalls(pid_t tid, const std::function<void()>& action) {
  const std::string out = "/tmp/relay_bench_strace." + std::to_string(::getpid());
  pid_t child = ::fork();
  if (child == 0) {
    const std::string t = std::to_string(tid);
    ::execlp("strace", "strace", "-c", "-q", "-o", out.c_str(), "-p", t.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // strace attaches
  action();
  ::kill(child, SIGINT);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ifstream in(out);
  std::string line;
  long calls = -1;
  while (std::getline(in, line))
    if (line.find("total") != std::string::npos) {
      std::istringstream fields(line);
      std::string a, b, c, d;
      fields >> a >> b >> c >> d;  // % time, seconds, usecs/call, calls
      calls = std::atol(d.c_str());
    }
  ::unlink(out.c_str());
  return calls;
}



std::string Message(const Packet& p) { return std::string(reinterpret_cast<const char*>(p.data), p.Size()); }

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  double seconds = 1.0;
  int maxrate = 80000;
  bool syscalls = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--syscalls") syscalls = true;
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--max" && i + 1 < argc) maxrate = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: relay_bench [--seconds S] [--max RATE] [--syscalls]\n");
      return 2;
    }
  }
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

    sockaddr_in speakeraddr;
    const int speaker = LoopbackSocket(speakeraddr);
    const uint16_t speakerport = ntohs(speakeraddr.sin_port);
    Receivers r(speaker);
    struct LinkEnd {
      int fd;
      uint16_t port;
      uint16_t theirs;
      Session* session;
    };
    std::vector<LinkEnd> links = {{speaker, speakerport, 0x11, nullptr}};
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
      r.SetAnswer(l.fd, record);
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

    BareRelay bare(r);
    auto idle = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    auto pump = [](int ms) { PumpFor(ms); };

    // The two relays take turns at each rate, so both see the same machine.
    std::vector<int> rates;
    for (int rate : {1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000,
                     24000, 27000, 30000, 35000, 40000, 45000, 50000, 60000, 70000, 80000})
      if (rate <= maxrate) rates.push_back(rate);
    Summary sbare, sroom;
    std::printf("%7s | %-34s | %-34s\n", "rate/s", "bare loop: delivered, lag, relayed/s", "room window: delivered, lag, relayed/s");
    for (int rate : rates) {
      Step b = Run(speaker, bare.Port(), tobare, rate, seconds, r, idle);
      Step w2 = Run(speaker, frame->BoundPort(), toroom, rate, seconds, r, pump);
      sbare.Take(b);
      sroom.Take(w2);
      auto cell = [](const Step& s) {
        char out[64];
        std::snprintf(out, sizeof out, "%6.2f%% %5.0f ms %7.0f%s", 100.0 * double(s.got) / double(3 * s.sent),
                      s.lag * 1000, s.steady, s.Complete() ? "  all" : "     ");
        return std::string(out);
      };
      std::printf("%7d | %-34s | %-34s\n", rate, cell(b).c_str(), cell(w2).c_str());
      std::fflush(stdout);
      const std::string step = "after the step at " + std::to_string(rate) + "/s";
      if (!holds(step.c_str())) return 1;
      // Below the rate the bare loop passes whole, the room window must pass some.
      if (b.Complete() && w2.got == 0) {
        std::fprintf(stderr, "relay_bench: FAILED %s: the room window relayed nothing\n", step.c_str());
        return 1;
      }
    }
    std::printf("\n%-12s %22s %22s\n", "", "100 % delivered up to", "saturated (relayed/s)");
    std::printf("%-12s %22d %22.0f\n", "bare loop", sbare.complete, sbare.steady);
    std::printf("%-12s %22d %22.0f\n", "room window", sroom.complete, sroom.steady);
    std::printf("%-12s %21.0f%% %21.0f%%\n", "ratio", sbare.complete ? 100.0 * sroom.complete / sbare.complete : 0.0,
                sbare.steady > 0 ? 100.0 * sroom.steady / sbare.steady : 0.0);

    if (syscalls) {
      const int rate = 500;
      Step b, w2;
      long nb = CountSyscalls(bare.Tid(), [&] { b = Run(speaker, bare.Port(), tobare, rate, seconds, r, idle); });
      long nw = -1;
      // The window thread is this one: strace watches it from outside while it pumps.
      nw = CountSyscalls(windowtid, [&] { w2 = Run(speaker, frame->BoundPort(), toroom, rate, seconds, r, pump); });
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
