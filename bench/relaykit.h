// What the relay benchmarks share: loopback sockets, the far ends of the links that
// count the voice reaching them and answer as members do, the bare C relay loop they are
// measured beside, one paced step at a given rate, and strace's count of system calls.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "room/wire.h"

namespace relaykit {

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

constexpr int kBuffer = 4 * 1024 * 1024;  // the program's own receive buffer, for every relay

// A non-blocking UDP socket on 127.0.0.1, a free port; `bound` is where it listens.
inline int LoopbackSocket(sockaddr_in& bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bound = sockaddr_in{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
    std::perror("relay bench: socket");
    std::exit(2);
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  return fd;
}

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

inline void SendTo(int fd, uint16_t port, const std::string& bytes) {
  const sockaddr_in to = Loopback(port);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

inline uint16_t PortOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The far ends of a relay's links, on a thread of their own: each counts the P_VOICE
// datagrams reaching it (a speaker's end gets none of its own back) and answers as a
// member does: a link that has been quiet for a while is asked for its peer's record
// (P_SEEN_ADDRESS), and one that does not answer is taken for gone.
class Receivers {
 public:
  // Takes the sockets over (they are closed with it). Paused until Resume().
  explicit Receivers(std::vector<int> sockets) : fds(std::move(sockets)), answers(fds.size()) {
    for (int fd : fds) ports.push_back(PortOf(fd));
    thread = std::thread([this] { Run(); });
  }
  ~Receivers() {
    stop.store(true);
    thread.join();
    for (int fd : fds) ::close(fd);
  }
  size_t Size() const { return fds.size(); }
  uint16_t Port(size_t i) const { return ports[i]; }
  int Fd(size_t i) const { return fds[i]; }
  uint64_t Count() const { return count.load(std::memory_order_relaxed); }
  uint64_t Answered() const { return answered.load(std::memory_order_relaxed); }
  // What the end `i` sends back when asked for its record (set while paused).
  void SetAnswer(size_t i, const std::string& datagram) { answers[i] = datagram; }
  // Stops reading and throws away everything waiting now (the link-making exchange);
  // the sockets are the caller's until Resume().
  void Discard() {
    paused.store(true);
    while (!idle.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char buf[2048];
    for (int fd : fds)
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
  }
  void Resume() { paused.store(false); }

 private:
  void Run() {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    unsigned char buf[2048];
    while (!stop.load()) {
      if (paused.load()) {
        idle.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      idle.store(false);
      if (paused.load()) continue;
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        ssize_t n;
        sockaddr_in from;
        socklen_t len = sizeof from;
        while ((n = ::recvfrom(fds[i], buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
          len = sizeof from;
          if (n < 3) continue;
          if (buf[2] == P_VOICE) count.fetch_add(1, std::memory_order_relaxed);
          if (buf[2] == P_SEEN_ADDRESS && !answers[i].empty()) {
            ::sendto(fds[i], answers[i].data(), answers[i].size(), 0, reinterpret_cast<const sockaddr*>(&from),
                     sizeof from);
            answered.fetch_add(1, std::memory_order_relaxed);
          }
        }
      }
    }
  }
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  std::vector<std::string> answers;
  std::atomic<uint64_t> count{0}, answered{0};
  std::atomic<bool> stop{false}, paused{true}, idle{false};
  std::thread thread;
};

// poll, recvfrom, a sendto to each link but the sender's: what a relay costs with
// nothing else in the way. `links` are the ports of the link ends; a datagram from a
// port that is none of them goes to all of them.
class BareRelay {
 public:
  explicit BareRelay(const std::vector<uint16_t>& links) {
    fd = LoopbackSocket(addr);
    for (uint16_t port : links) to.push_back(Loopback(port));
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
      for (size_t i = 0; i < to.size(); ++i) {
        if (to[i].sin_port == from.sin_port) continue;  // never back to the sender
        buf[0] = static_cast<unsigned char>(0x11 * (i + 1));  // each link's own session number
        buf[1] = 0;
        ::sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&to[i]), sizeof to[i]);
      }
    }
  }
  int fd;
  sockaddr_in addr;
  std::vector<sockaddr_in> to;
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tid{0};
  std::thread thread;
};

// One datagram and the socket it leaves from.
struct Source {
  int fd;
  std::string datagram;
};

// One step: `rate` datagrams per second for `seconds`.
struct Step {
  int rate = 0;
  unsigned fanout = 1;         // deliveries a relayed datagram makes
  uint64_t sent = 0, got = 0;  // got: deliveries (each datagram counts once per receiver)
  double steady = 0;           // relayed datagrams per second while the sender ran
  double lag = 0;              // from the last datagram sent to the last delivery, s
  bool Complete() const { return got == fanout * sent && lag < 0.1; }
  double Delivered() const { return sent ? 100.0 * double(got) / double(fanout * sent) : 0; }
};

// Runs the step: the sources take turns, each datagram to `port`, and every one should
// reach `fanout` receivers. `wait` keeps whatever relays on this thread going while it
// waits.
inline Step Run(const std::vector<Source>& sources, uint16_t port, unsigned fanout, int rate, double seconds,
                const Receivers& r, const std::function<void(int ms)>& wait) {
  Step s;
  s.rate = rate;
  s.fanout = fanout;
  const uint64_t total = static_cast<uint64_t>(rate * seconds);
  const uint64_t base = r.Count();
  std::atomic<bool> done{false};
  uint64_t c0 = 0, c1 = 0;
  Clock::time_point t0, t1, end;
  std::thread sender([&] {
    const sockaddr_in to = Loopback(port);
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
      for (; i < due; ++i) {
        const Source& from = sources[i % sources.size()];
        ::sendto(from.fd, from.datagram.data(), from.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    c1 = r.Count();
    t1 = end = Clock::now();
    done.store(true);
  });
  while (!done.load()) wait(5);
  sender.join();
  s.sent = total;
  s.steady = t1 > t0 ? double(c1 - c0) / fanout / Seconds(t0, t1) : 0;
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

// "delivered, lag, relayed/s" of one step, for the table.
inline std::string Cell(const Step& s) {
  char out[64];
  std::snprintf(out, sizeof out, "%6.2f%% %5.0f ms %7.0f%s", s.Delivered(), s.lag * 1000, s.steady,
                s.Complete() ? "  all" : "     ");
  return out;
}

struct Summary {
  int complete = 0;   // highest rate with every datagram delivered
  double steady = 0;  // saturated rate
  void Take(const Step& s) {
    if (s.Complete() && s.rate > complete) complete = s.rate;
    steady = std::max(steady, s.steady);
  }
};

// The relay benches' command line: [--seconds S] [--max RATE] [--syscalls].
struct Options {
  double seconds = 1.0;  // per rate
  int maxrate = 0;       // the highest rate tried
  bool syscalls = false; // count system calls per relayed frame too
};
// Reads the arguments into `options` (which holds the defaults); false, after the usage
// line on standard error, on one it does not know.
inline bool ReadOptions(int argc, char** argv, const char* program, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--syscalls") options.syscalls = true;
    else if (a == "--seconds" && i + 1 < argc) options.seconds = std::atof(argv[++i]);
    else if (a == "--max" && i + 1 < argc) options.maxrate = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--max RATE] [--syscalls]\n", program);
      return false;
    }
  }
  return true;
}

// The closing table: the rate each relay delivered whole up to, its saturated rate, and
// the relay's share of the bare loop's.
inline void PrintSummary(const Summary& bare, const char* relay, const Summary& relayed) {
  std::printf("\n%-14s %22s %22s\n", "", "100 % delivered up to", "saturated (relayed/s)");
  std::printf("%-14s %22d %22.0f\n", "bare loop", bare.complete, bare.steady);
  std::printf("%-14s %22d %22.0f\n", relay, relayed.complete, relayed.steady);
  std::printf("%-14s %21.0f%% %21.0f%%\n", "ratio", bare.complete ? 100.0 * relayed.complete / bare.complete : 0.0,
              bare.steady > 0 ? 100.0 * relayed.steady / bare.steady : 0.0);
}

// The rates each relay is driven at, up to `maxrate`.
inline std::vector<int> Rates(int maxrate) {
  std::vector<int> rates;
  for (int rate : {1000, 2000, 3000, 4000, 5000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000, 22000, 24000,
                   27000, 30000, 35000, 40000, 45000, 50000, 60000, 70000, 80000, 90000, 100000, 120000})
    if (rate <= maxrate) rates.push_back(rate);
  return rates;
}

// The system calls made by thread (or process) `tid` while `action` runs, counted by strace.
inline long CountSyscalls(pid_t tid, const std::function<void()>& action) {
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

}  // namespace relaykit
