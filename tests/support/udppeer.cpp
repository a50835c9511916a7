// Scripted UDP peer for in-process protocol tests.
#include "support/udppeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/pump.h"

// Opens a non-blocking UDP socket on loopback and exchanges raw datagrams through it while the
// event loop keeps running, so the program under test can answer in the same process. TryRecv is
// the one place that reads the socket; Recv, RecvHead and Drain call it around pumping. They share
// `queue_`, which holds datagrams that were read but not yet handed out, and look there before the
// socket so that arrival order is kept.
UdpPeer::UdpPeer(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd_ >= 0) ::close(fd_);
    // Ok() tests for this value, and the destructor then has nothing to close.
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  // Asked back from the system, because with port 0 the bind picks a free one.
  port_ = ntohs(a.sin_port);
  int buf = 4 * 1024 * 1024;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
}

UdpPeer::~UdpPeer() {
  if (fd_ >= 0) ::close(fd_);
}

void UdpPeer::SendTo(uint16_t port, const std::string& bytes, const char* ip) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip, &a.sin_addr);
  ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

void UdpPeer::SendSession(uint16_t port, uint16_t session, const std::string& message) {
  // Low byte first: session 0x1234 goes out as 34 12 (hex), ahead of the message.
  std::string bytes{static_cast<char>(session & 0xFF), static_cast<char>(session >> 8)};
  SendTo(port, bytes + message);
}

bool UdpPeer::TryRecv(std::string& out) {
  char buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  // With nothing waiting, the non-blocking read fails at once and the callers poll again. An empty
  // datagram gives 0 and counts as received.
  if (n < 0) return false;
  lastfrom_ = ntohs(from.sin_port);
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

bool UdpPeer::Recv(std::string& out, int timeout_ms) {
  if (!queue_.empty()) {
    out = queue_.front();
    queue_.pop_front();
    return true;
  }
  return PumpUntil([&] { return TryRecv(out); }, timeout_ms);
}

bool UdpPeer::RecvHead(unsigned char head, std::string& out, int timeout_ms) {
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->size() >= 3 && static_cast<unsigned char>((*it)[2]) == head) {
      out = *it;
      // Erasing ends the loop's use of the iterator, hence the immediate return.
      queue_.erase(it);
      return true;
    }
  }
  return PumpUntil(
      [&] {
        std::string got;
        while (TryRecv(got)) {
          if (got.size() >= 3 && static_cast<unsigned char>(got[2]) == head) {
            out = got;
            return true;
          }
          // Datagrams with other heads are kept, so a later Recv or Drain still sees them.
          queue_.push_back(got);
        }
        return false;
      },
      timeout_ms);
}

std::deque<std::string> UdpPeer::Drain(int settle_ms) {
  // Gives the program time to handle what was sent and to reply before the socket is emptied.
  PumpFor(settle_ms);
  std::string got;
  while (TryRecv(got)) queue_.push_back(got);
  std::deque<std::string> out;
  // The swap hands over everything and leaves the queue empty, so no datagram is returned twice.
  out.swap(queue_);
  return out;
}
