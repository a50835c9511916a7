// Spawning and driving peer processes for multi-process tests.
#include "support/drivenpeer.h"

#include <fstream>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "support/escape.h"

namespace {
// Runs a peer as a child process and talks to it over two pipes, one escaped line of tab-separated
// fields per command and one per reply. The constructor forks and waits for the peer's first line;
// after that Command writes a request and blocks in ReadLine for the answer, and the window
// helpers are built on it. Changes in the peer are awaited by polling. The exit status can be
// collected only once, so Alive and Quit keep it in status_ and mark it with reaped_.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    // Splitting comes before unescaping, so a tab inside a field, still written as a backslash and
    // a t, does not cut it in two.
    parts.push_back(UnescapeField(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}
}  // namespace

DrivenPeer::DrivenPeer(const Options& options) {
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[0]);
    ::close(to_child[1]);
    ::close(from_child[0]);
    ::close(from_child[1]);
    // Set after the fork, so the test's own environment stays as it was, and exec hands the
    // additions on to the peer.
    for (const auto& kv : options.env) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (options.netns.empty()) {
      ::execl(PARLIVOX_DRIVER, PARLIVOX_DRIVER, static_cast<char*>(nullptr));
    } else {
      ::execlp("ip", "ip", "netns", "exec", options.netns.c_str(), PARLIVOX_DRIVER, static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  std::string line;
  ready_ = ReadLine(line, 20000) && line == "ready";
}

DrivenPeer::~DrivenPeer() {
  if (pid_ > 0 && !reaped_) Quit(10000);
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
}

bool DrivenPeer::ReadLine(std::string& line, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The buffer is searched before reading, since one read can bring several lines; what follows
    // the newline stays for the next call.
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return true;
    }
    // Worked out anew each round, so output arriving in pieces cannot stretch the time limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // Zero is end of file: the peer's end of the pipe is closed and no full line can follow.
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::vector<std::string> DrivenPeer::Command(const std::vector<std::string>& fields, bool* ok, int timeout_ms) {
  if (ok) *ok = false;
  if (in_ < 0) return {};
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + EscapeField(fields[i]);
  line += "\n";
  if (::write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  std::string reply;
  if (!ReadLine(reply, timeout_ms)) return {};
  std::vector<std::string> parts = SplitTabs(reply);
  // SplitTabs returns at least one field even for an empty line, so taking and erasing the first
  // is valid.
  if (ok) *ok = parts[0] == "ok";
  parts.erase(parts.begin());
  return parts;
}

bool DrivenPeer::Set(const std::string& win, const std::string& ctrl, const std::string& text) {
  bool ok;
  Command({"set", win, ctrl, text}, &ok);
  return ok;
}

bool DrivenPeer::Click(const std::string& win, const std::string& ctrl) {
  bool ok;
  Command({"click", win, ctrl}, &ok);
  return ok;
}

bool DrivenPeer::Enter(const std::string& win, const std::string& ctrl) {
  bool ok;
  Command({"enter", win, ctrl}, &ok);
  return ok;
}

bool DrivenPeer::Select(const std::string& win, const std::string& ctrl, int index) {
  bool ok;
  Command({"select", win, ctrl, std::to_string(index)}, &ok);
  return ok;
}

bool DrivenPeer::Close(const std::string& win) {
  bool ok;
  Command({"close", win}, &ok);
  return ok;
}

std::string DrivenPeer::Text(const std::string& win, const std::string& ctrl) {
  auto r = Command({"get", win, ctrl});
  return r.empty() ? std::string() : r[0];
}

std::vector<std::string> DrivenPeer::Items(const std::string& win, const std::string& ctrl) {
  bool ok;
  auto r = Command({"get", win, ctrl}, &ok);
  // An empty list comes back as "ok" and a tab, which splits into one empty field; that must not
  // count as an entry.
  if (ok && r.size() == 1 && r[0].empty()) r.clear();
  return r;
}

std::vector<std::string> DrivenPeer::Windows() {
  bool ok;
  auto r = Command({"windows"}, &ok);
  if (ok && r.size() == 1 && r[0].empty()) r.clear();
  return r;
}

int DrivenPeer::Port() {
  auto r = Command({"port"});
  return r.empty() ? 0 : std::stoi(r[0]);
}

bool DrivenPeer::WaitFor(const std::function<bool()>& cond, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    // One last look, so a condition that came true during the final sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool DrivenPeer::WaitLog(const std::string& text, const std::string& win, int timeout_ms) {
  return WaitFor([&] { return Text(win, "OutText").find(text) != std::string::npos; }, timeout_ms);
}

int DrivenPeer::CountLog(const std::string& text, const std::string& win) {
  std::string log = Text(win, "OutText");
  int n = 0;
  // Goes on after the whole match, so "aa" is found twice in "aaaa", not three times.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

bool DrivenPeer::Alive() {
  if (pid_ <= 0 || reaped_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  // With WNOHANG the result is 0 while the peer runs and its pid once it has ended.
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return true;
}

int DrivenPeer::ExitCode() {
  // Called for its side effect: it collects the status if the peer has ended since the last look.
  Alive();
  if (!reaped_ || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

bool DrivenPeer::Quit(int timeout_ms) {
  if (pid_ <= 0) return false;
  if (Alive()) {
    // The reply is ignored because the exit itself is what counts; waiting for it can add 2
    // seconds to timeout_ms.
    Command({"close", "Parlivox"}, nullptr, 2000);
    WaitFor([&] { return !Alive(); }, timeout_ms);
    if (Alive()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      // Keeps later calls from waiting again on a pid that has already been collected.
      reaped_ = true;
      return false;
    }
  }
  return ExitCode() == 0;
}

std::string SilentAudioConfig() {
  // The file is written on the first call only, and the process id in its name keeps test programs
  // running side by side apart.
  static std::string path = [] {
    std::string p = "/tmp/parlivox-silent-" + std::to_string(::getpid()) + ".conf";
    std::ofstream(p) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    return p;
  }();
  return path;
}
