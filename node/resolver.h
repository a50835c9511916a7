// Host-name look-ups that never hold up the node's loop: each runs on a thread of its
// own, and its answer is announced on a descriptor the loop polls.
#pragma once

#include <memory>
#include <string>

class HostResolver {
 public:
  HostResolver();
  // A look-up still running is forgotten; its thread ends on its own.
  ~HostResolver();
  HostResolver(const HostResolver&) = delete;
  HostResolver& operator=(const HostResolver&) = delete;

  // Readable once an answer waits; -1 when no pipe could be made.
  int Fd() const;
  // Looks `host` up (IPv4). A look-up still running is forgotten.
  void Start(const std::string& host);
  // True when an answer was waiting: `dotted` is the address, or "" when the name did
  // not resolve.
  bool Take(std::string& dotted);

 private:
  struct Desk;
  std::shared_ptr<Desk> desk;
};
