// Reading a UDP socket's waiting datagrams in batches, a `recvmmsg` per batch, for the
// program's window and the headless node alike.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <wx/socket.h>

#include "net/constants.h"

namespace parlivox {

// Datagrams read per system call.
constexpr int kReadsPerCall = 32;

// Reads at most `most` datagrams waiting on the non-blocking socket `fd` and hands each
// that can hold a message to `handle(from, bytes, n)`: at least a head, no longer than
// the largest message, from an IPv4 sender. `handle` returns false to stop the reading
// (the socket it came from is no longer the one in use). Returns false when it was
// stopped so, true when the queue ran empty, the limit was reached or the read failed.
template <typename Handler>
bool ReadDatagrams(int fd, int most, Handler&& handle) {
  // One byte more than the largest datagram: a longer one shows as too long.
  unsigned char buffers[kReadsPerCall][kMaxDatagram + 1];
  sockaddr_in peers[kReadsPerCall];
  iovec parts[kReadsPerCall];
  mmsghdr batch[kReadsPerCall];
  wxIPV4address from;
  in_addr_t fromaddr = 0;
  bool fromset = false;
  for (int left = most; left > 0;) {
    const int asked = left < kReadsPerCall ? left : kReadsPerCall;
    for (int i = 0; i < asked; ++i) {
      parts[i] = {buffers[i], sizeof buffers[i]};
      batch[i].msg_hdr = msghdr{};
      batch[i].msg_hdr.msg_name = &peers[i];
      batch[i].msg_hdr.msg_namelen = sizeof peers[i];
      batch[i].msg_hdr.msg_iov = &parts[i];
      batch[i].msg_hdr.msg_iovlen = 1;
      batch[i].msg_len = 0;
    }
    const int got = ::recvmmsg(fd, batch, static_cast<unsigned>(asked), MSG_DONTWAIT, nullptr);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return true;  // nothing more waiting, or an error
    left -= got;
    for (int i = 0; i < got; ++i) {
      const unsigned n = batch[i].msg_len;
      if (n < 3 || n > kMaxDatagram) continue;  // no head, or larger than any message
      const sockaddr_in& peer = peers[i];
      if (batch[i].msg_hdr.msg_namelen < sizeof peer || peer.sin_family != AF_INET) continue;
      // The dotted form, never the numeric setter: that one looks the host name up.
      // Most datagrams come from the address of the one before.
      if (!fromset || peer.sin_addr.s_addr != fromaddr) {
        char dotted[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &peer.sin_addr, dotted, sizeof dotted);
        from.Hostname(wxString::FromAscii(dotted));
        fromaddr = peer.sin_addr.s_addr;
        fromset = true;
      }
      from.Service(ntohs(peer.sin_port));
      if (!handle(static_cast<const wxIPV4address&>(from), static_cast<const unsigned char*>(buffers[i]), n))
        return false;
    }
    if (got < asked) return true;  // the queue is empty
  }
  return true;
}

}  // namespace parlivox
