// A parlivox-node run as a child process, its standard output read line by line; and a
// bare UDP socket on loopback that plays a peer byte for byte. Neither needs a toolkit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class NodeProcess {
 public:
  // Starts the node with `args`. With `mergestderr` its standard error goes to the same
  // pipe; with `nodisplay` it runs with no DISPLAY (nor WAYLAND_DISPLAY) set.
  explicit NodeProcess(const std::vector<std::string>& args, bool mergestderr = false, bool nodisplay = false);
  // Kills a node still running.
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  pid_t Pid() const { return pid; }
  // Waits until `count` lines holding `needle` were printed; false on time-out or exit.
  bool WaitLine(const std::string& needle, int timeout_ms, int count = 1);
  // Lines printed so far that hold `needle`.
  int Count(const std::string& needle) const;
  // Everything printed so far.
  std::string Output() const;
  void Signal(int number);
  // The exit status (128 + signal when killed by one), or -1 when it still runs after
  // `timeout_ms`.
  int WaitExit(int timeout_ms);
  // A size in kB from its /proc status ("VmRSS", "VmHWM"); 0 when it is gone.
  long StatusKb(const std::string& field) const;

 private:
  // Reads what waits on the pipe, waiting at most `timeout_ms`; false at its end.
  bool ReadSome(int timeout_ms);
  pid_t pid = -1;
  int out = -1;
  int status = -1;
  std::string partial;
  std::vector<std::string> lines;
};

class WirePeer {
 public:
  // Binds 127.0.0.1 on a free port.
  WirePeer();
  ~WirePeer();
  WirePeer(const WirePeer&) = delete;
  WirePeer& operator=(const WirePeer&) = delete;

  uint16_t Port() const { return port; }
  // Sends the session number and then the message to 127.0.0.1:`to`.
  void Send(uint16_t to, uint16_t session, const std::string& message);
  // The next datagram (session number first); false on time-out.
  bool Recv(std::string& datagram, int timeout_ms);
  // Datagrams until one whose head is `head`; the others are dropped.
  bool RecvHead(unsigned char head, std::string& datagram, int timeout_ms);
  // Port the last datagram came from.
  uint16_t FromPort() const { return fromport; }

 private:
  int fd = -1;
  uint16_t port = 0, fromport = 0;
};

// The node program of this build.
std::string NodeProgram();
