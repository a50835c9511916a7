// The three ways the protocol reaches the world outside it, handed to whoever runs the
// protocol when it is made: datagrams go out through a Transport, time is read from a
// Clock, and choices among peers draw on a Random source. The program passes the real
// socket, the wall clock and the standard generator; a test or a simulation passes its
// own, so that many peers can run in one process and a seed fixes a whole run.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <random>

class wxIPV4address;

namespace parlivox {

// An IPv4 address and port, both in host order; 0.0.0.0 is no address.
struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool Ok() const { return ip != 0; }
  // Both in one number, for sets of addresses.
  uint64_t Key() const { return (uint64_t(ip) << 16) | port; }
  bool operator==(const Endpoint& o) const { return ip == o.ip && port == o.port; }
  bool operator!=(const Endpoint& o) const { return !(*this == o); }
};
// Where a toolkit address points; no address when it is unset or not IPv4.
Endpoint EndpointOf(const wxIPV4address& addr);
sockaddr_in SockaddrOf(const Endpoint& e);

// Sends datagrams. Received ones are pushed into the protocol by the transport's owner.
// Sending never blocks and reports nothing: a datagram that cannot go is lost, as the
// network may lose it. Send may be called from any thread (the voice sender's too).
class Transport {
 public:
  virtual ~Transport() = default;
  // One whole datagram (session number first).
  virtual void Send(const Endpoint& to, const unsigned char* datagram, unsigned n) = 0;
  // One message (head and fields) to many peers, each under its own session number.
  struct Target {
    Endpoint to;
    uint16_t session = 0;
  };
  virtual void SendMany(const Target* targets, unsigned count, const void* message, unsigned n);
  // The same message to one peer.
  void SendMessage(const Target& target, const void* message, unsigned n) { SendMany(&target, 1, message, n); }
};

// Milliseconds; only differences mean anything.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual long long Now() = 0;
};

// Choices among peers (where a joiner is sent, which link takes a room joiner).
class Random {
 public:
  virtual ~Random() = default;
  virtual uint32_t Next() = 0;
  // A number below `n` (n > 0).
  uint32_t Below(uint32_t n) { return Next() % n; }
};

// --- the real ones ---------------------------------------------------------------

// The program's UDP socket, by its descriptor (owned elsewhere). Close() before the
// descriptor is closed; from then on datagrams are dropped.
class UdpTransport : public Transport {
 public:
  explicit UdpTransport(int descriptor = -1) : fd(descriptor) {}
  void Send(const Endpoint& to, const unsigned char* datagram, unsigned n) override;
  // One system call for a batch.
  void SendMany(const Target* targets, unsigned count, const void* message, unsigned n) override;
  void Open(int descriptor) { fd.store(descriptor); }
  void Close() { fd.store(-1); }
  int Descriptor() const { return fd.load(); }

 private:
  std::atomic<int> fd;
};

// The local clock, as the toolkit reads it.
class SystemClock : public Clock {
 public:
  long long Now() override;
};

// The C library's generator, as the program has always drawn on it.
class SystemRandom : public Random {
 public:
  uint32_t Next() override;
};

// A generator that a seed fixes, for runs that must repeat exactly.
class SeededRandom : public Random {
 public:
  explicit SeededRandom(uint32_t seed) : engine(seed) {}
  uint32_t Next() override { return static_cast<uint32_t>(engine()); }

 private:
  std::mt19937 engine;
};

}  // namespace parlivox
