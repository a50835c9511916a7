// A peer without windows: the network engine on a UDP socket, driven by a poll loop,
// keeping itself joined through the peer it was told to join.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "net/seams.h"
#include "engine/network.h"
#include "node/reports.h"
#include "node/options.h"
#include "node/resolver.h"

class Node {
 public:
  explicit Node(const NodeOptions& options);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Binds the socket: the given port, or the first free of the usual ones. On failure
  // `error` says why (one line) and false is returned.
  bool Bind(std::string& error);
  // Runs until `stopfd` becomes readable (a signal arrived), then leaves the network
  // as closing the program does. Returns the exit status.
  int Run(int stopfd);

  uint16_t Port() const { return boundport; }
  Network& Engine() { return *net; }

 private:
  using Steady = std::chrono::steady_clock;

  void Receive();
  // Starts a join (after a look-up, when the host is a name).
  void StartAttempt();
  void JoinAt(const std::string& dotted);
  // After every event: notes a join that went through, or one that is over without
  // a link, and starts the next at its time.
  void KeepJoined(Steady::time_point now);
  // Makes the room of --room once a room can be made here, and again should it be lost.
  void KeepRoom();
  // Milliseconds until the next thing the loop must do by itself.
  int NextWake(Steady::time_point now) const;

  NodeOptions options;
  // The seams outlive the engine that uses them.
  std::shared_ptr<parlivox::UdpTransport> udp = std::make_shared<parlivox::UdpTransport>();
  parlivox::SystemClock systemclock;
  parlivox::SystemRandom systemrandom;
  NodeReports reports;  // outlives the engine that reports to it
  std::unique_ptr<Network> net;
  HostResolver resolver;
  int fd = -1;
  uint16_t boundport = 0;

  Steady::time_point nexttick;
  // Joining through options.connecthost: what the node waits for now.
  enum class Join { None, Resolving, Joining, Waiting, Joined, Stopped } join = Join::None;
  Steady::time_point retryat;
  int pausems = parlivox::kRejoinFirstMs;
  // The room of --room, once made (0 before).
  uint32_t keptroom = 0;
};
