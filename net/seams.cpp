// The real seams: the UDP socket, the local clock and the C library's generator.
#include "net/seams.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <wx/socket.h>
#include <wx/time.h>

#include "net/constants.h"

namespace parlivox {

Endpoint EndpointOf(const wxIPV4address& addr) {
  const sockaddr* address = addr.GetAddressData();
  if (!address || address->sa_family != AF_INET) return Endpoint{};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  return Endpoint{ntohl(in->sin_addr.s_addr), ntohs(in->sin_port)};
}

sockaddr_in SockaddrOf(const Endpoint& e) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(e.ip);
  a.sin_port = htons(e.port);
  return a;
}

void Transport::SendMany(const Target* targets, unsigned count, const void* message, unsigned n) {
  if (n > kMaxMessage) return;
  unsigned char datagram[kMaxDatagram];
  std::memcpy(datagram + 2, message, n);
  for (unsigned i = 0; i < count; ++i) {
    datagram[0] = static_cast<unsigned char>(targets[i].session & 0xFF);
    datagram[1] = static_cast<unsigned char>(targets[i].session >> 8);
    Send(targets[i].to, datagram, n + 2);
  }
}

// Straight to the descriptor: the toolkit's send would copy the address, and arm and
// disarm a write notification nobody asked for, on every datagram. A full socket buffer
// loses the datagram, as the network might.
void UdpTransport::Send(const Endpoint& to, const unsigned char* datagram, unsigned n) {
  const int descriptor = fd.load();
  if (descriptor < 0 || !to.Ok() || n > kMaxDatagram) return;
  const sockaddr_in address = SockaddrOf(to);
  ::sendto(descriptor, datagram, n, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
}

// The session number and the message go as two parts, so the message is sent from
// where it lies; up to eight datagrams per system call.
void UdpTransport::SendMany(const Target* targets, unsigned count, const void* message, unsigned n) {
  const int descriptor = fd.load();
  if (descriptor < 0 || n > kMaxMessage) return;
  constexpr unsigned kBatch = 8;
  mmsghdr batch[kBatch];
  iovec parts[kBatch][2];
  unsigned char numbers[kBatch][2];
  sockaddr_in addresses[kBatch];
  unsigned filled = 0;
  auto flush = [&] {
    // A datagram the socket refuses is lost; the rest go on.
    for (unsigned sent = 0; sent < filled;) {
      const int done = ::sendmmsg(descriptor, batch + sent, filled - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      sent += done > 0 ? static_cast<unsigned>(done) : 1;
    }
    filled = 0;
  };
  for (unsigned i = 0; i < count; ++i) {
    if (!targets[i].to.Ok()) continue;  // never to "any address"
    addresses[filled] = SockaddrOf(targets[i].to);
    numbers[filled][0] = static_cast<unsigned char>(targets[i].session & 0xFF);
    numbers[filled][1] = static_cast<unsigned char>(targets[i].session >> 8);
    parts[filled][0] = {numbers[filled], 2};
    parts[filled][1] = {const_cast<void*>(message), n};
    mmsghdr& m = batch[filled];
    m.msg_hdr = msghdr{};
    m.msg_hdr.msg_name = &addresses[filled];
    m.msg_hdr.msg_namelen = sizeof addresses[filled];
    m.msg_hdr.msg_iov = parts[filled];
    m.msg_hdr.msg_iovlen = 2;
    m.msg_len = 0;
    if (++filled == kBatch) flush();
  }
  flush();
}

long long SystemClock::Now() { return wxGetLocalTimeMillis().GetValue(); }

uint32_t SystemRandom::Next() { return static_cast<uint32_t>(std::rand()); }

}  // namespace parlivox
