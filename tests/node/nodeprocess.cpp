/*
 * Runs the node program as a child whose output arrives through a pipe, and exchanges raw
 * datagrams over a loopback socket. Pipe data moves only when WaitLine or WaitExit calls ReadSome,
 * which cuts it into lines plus an unfinished tail; Count and Output merely look at what was
 * already read. A status below zero means the child has not been reaped, which decides whether it
 * may still be signalled. The waits turn their time-out into one fixed deadline, so repeated reads
 * do not extend it.
 */
#include "nodeprocess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {
using Steady = std::chrono::steady_clock;
// Clamped at 0 because poll takes a negative time-out as waiting for ever.
int LeftMs(Steady::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

std::string NodeProgram() { return PARLIVOX_NODE; }

NodeProcess::NodeProcess(const std::vector<std::string>& args, bool mergestderr, bool nodisplay) {
  int fds[2];
  // Close-on-exec drops both pipe ends in the new program; the copies dup2 makes lack the flag, so
  // they survive as its output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> all{NodeProgram()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must stay unchanged until execv.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (mergestderr) ::dup2(fds[1], 2);
    if (nodisplay) {
      ::unsetenv("DISPLAY");
      ::unsetenv("WAYLAND_DISPLAY");
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out = fds[0];
}

NodeProcess::~NodeProcess() {
  // Once reaped, the pid may belong to another process, so it must not be killed.
  if (pid > 0 && status < 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (out >= 0) ::close(out);
}

bool NodeProcess::ReadSome(int timeout_ms) {
  if (out < 0) return false;
  pollfd p{out, POLLIN, 0};
  // A time-out also returns true: false is kept for a pipe that has ended.
  if (::poll(&p, 1, timeout_ms) <= 0) return true;
  char buffer[4096];
  const ssize_t n = ::read(out, buffer, sizeof buffer);
  if (n <= 0) {
    ::close(out);
    out = -1;
    return false;
  }
  partial.append(buffer, static_cast<size_t>(n));
  // With "ab\ncd" in `partial`, "ab" becomes a line and "cd" waits for its newline.
  for (size_t nl; (nl = partial.find('\n')) != std::string::npos;) {
    lines.push_back(partial.substr(0, nl));
    partial.erase(0, nl + 1);
  }
  return true;
}

int NodeProcess::Count(const std::string& needle) const {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

bool NodeProcess::WaitLine(const std::string& needle, int timeout_ms, int count) {
  const auto end = Steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Counts from the child's start, so lines printed before the call count too.
    if (Count(needle) >= count) return true;
    if (Steady::now() >= end || !ReadSome(LeftMs(end))) return Count(needle) >= count;
  }
}

std::string NodeProcess::Output() const {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all + partial;
}

void NodeProcess::Signal(int number) {
  if (pid > 0 && status < 0) ::kill(pid, number);
}

int NodeProcess::WaitExit(int timeout_ms) {
  const auto end = Steady::now() + std::chrono::milliseconds(timeout_ms);
  while (status < 0) {
    int raw = 0;
    const pid_t done = ::waitpid(pid, &raw, WNOHANG);
    if (done == pid) {
      // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (Steady::now() >= end) return -1;
    // Keeps the pipe drained (and the lines) while waiting.
    if (!ReadSome(10)) ::usleep(10000);
  }
  // What it printed last, up to the end of the pipe.
  const auto drained = Steady::now() + std::chrono::seconds(1);
  while (out >= 0 && Steady::now() < drained) ReadSome(LeftMs(drained));
  return status;
}

long NodeProcess::StatusKb(const std::string& field) const {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field + ":") {
      in >> value;
      return value;
    }
    // Skips the rest of the line, using `key` as scratch space.
    std::getline(in, key);
  }
  return 0;
}

WirePeer::WirePeer() {
  fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose a free one, which getsockname then reports; on failure `port`
  // stays 0.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port = ntohs(a.sin_port);
}

WirePeer::~WirePeer() {
  if (fd >= 0) ::close(fd);
}

void WirePeer::Send(uint16_t to, uint16_t session, const std::string& message) {
  std::string datagram;
  // Low byte first: session 0x0105 is sent as 05 01.
  datagram += static_cast<char>(session & 0xFF);
  datagram += static_cast<char>(session >> 8);
  datagram += message;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(to);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

bool WirePeer::Recv(std::string& datagram, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  fromport = ntohs(from.sin_port);
  datagram.assign(buffer, static_cast<size_t>(n));
  return true;
}

bool WirePeer::RecvHead(unsigned char head, std::string& datagram, int timeout_ms) {
  const auto end = Steady::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!Recv(datagram, LeftMs(end))) return false;
    // The head follows the two session bytes, so shorter datagrams are dropped as well.
    if (datagram.size() > 2 && static_cast<unsigned char>(datagram[2]) == head) return true;
  }
}
