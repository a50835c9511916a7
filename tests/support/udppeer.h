// A scripted remote peer: a plain UDP socket on loopback that sends exact bytes and
// collects what the program under test sends back.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

class UdpPeer {
 public:
  // Binds 127.0.0.1:`port` (0 = any free port).
  explicit UdpPeer(uint16_t port = 0);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  uint16_t Port() const { return port_; }
  bool Ok() const { return fd_ >= 0; }
  // Sends raw datagram bytes (session number included) to 127.0.0.1:`port`.
  void SendTo(uint16_t port, const std::string& bytes, const char* ip = "127.0.0.1");
  // Sends session number + message bytes.
  void SendSession(uint16_t port, uint16_t session, const std::string& message);
  // Takes the next received datagram, pumping the event loop while waiting.
  bool Recv(std::string& out, int timeout_ms = 2000);
  // Receives until a datagram whose message (after the session number) starts with `head`.
  bool RecvHead(unsigned char head, std::string& out, int timeout_ms = 2000);
  // Everything that has arrived so far, without waiting (pumps once).
  std::deque<std::string> Drain(int settle_ms = 100);
  // Port the last datagram came from.
  uint16_t LastFromPort() const { return lastfrom_; }

 private:
  bool TryRecv(std::string& out);
  int fd_ = -1;
  uint16_t port_ = 0;
  uint16_t lastfrom_ = 0;
  std::deque<std::string> queue_;
};
