// A real peer in its own process (tests/driver), driven from a test: type into
// controls, press buttons, read logs and lists, close windows.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class DrivenPeer {
 public:
  struct Options {
    std::string netns;                        // run inside this network namespace ("" = here)
    std::map<std::string, std::string> env;   // extra environment (e.g. PULSE_SINK)
  };
  DrivenPeer() : DrivenPeer(Options{}) {}
  explicit DrivenPeer(const Options& options);
  ~DrivenPeer();  // asks the peer to close its main window, then waits (kills after a while)
  DrivenPeer(const DrivenPeer&) = delete;
  DrivenPeer& operator=(const DrivenPeer&) = delete;

  bool Ready() const { return ready_; }
  // Sends one command (fields joined by tabs); returns the reply fields after "ok",
  // or sets `ok` false. Empty result and ok=false on time-out or a dead peer.
  std::vector<std::string> Command(const std::vector<std::string>& fields, bool* ok = nullptr,
                                   int timeout_ms = 10000);

  // Conveniences. `win` is a window title (or "title#k" for the k-th of that title).
  bool Set(const std::string& win, const std::string& ctrl, const std::string& text);
  bool Click(const std::string& win, const std::string& ctrl);
  bool Enter(const std::string& win, const std::string& ctrl);
  bool Select(const std::string& win, const std::string& ctrl, int index);
  bool Close(const std::string& win);
  std::string Text(const std::string& win, const std::string& ctrl);   // text box value
  std::vector<std::string> Items(const std::string& win, const std::string& ctrl);  // list entries
  std::vector<std::string> Windows();  // titles of open windows, "1"/"0" prefix = shown/hidden
  std::string Log() { return Text("Parlivox", "OutText"); }
  int Port();

  // Polls `cond` every 50 ms until it holds or `timeout_ms` passes.
  static bool WaitFor(const std::function<bool()>& cond, int timeout_ms = 10000);
  // Waits until the window's log box contains `text`.
  bool WaitLog(const std::string& text, const std::string& win = "Parlivox", int timeout_ms = 10000);
  // Number of times `text` occurs in the window's log.
  int CountLog(const std::string& text, const std::string& win = "Parlivox");

  bool Alive();
  // Exit status after the peer ended (-1 while running or when killed by a signal).
  int ExitCode();
  // Ends the peer by closing its main window and waiting; true when it exited cleanly.
  bool Quit(int timeout_ms = 10000);
  pid_t Pid() const { return pid_; }

 private:
  bool ReadLine(std::string& line, int timeout_ms);
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buffer_;
  bool ready_ = false;
  int status_ = -1;
  bool reaped_ = false;
};

// An ALSA configuration whose only card does not exist: a peer started with
// ALSA_CONFIG_PATH set to it runs its sound engines silent at once (for tests of
// rooms and text, where sound devices only cost time).
std::string SilentAudioConfig();
