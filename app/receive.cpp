// Reading the UDP socket and handing each datagram to the engine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/packet.h"

using namespace parlivox;

namespace {
// Datagrams handled per socket event at most (about 5 ms of relaying voice), and read
// per system call.
constexpr int kReadsPerEvent = 256;
constexpr int kReadsPerCall = 32;
}  // namespace

// Datagrams are read straight from the socket's descriptor, a batch per system call: a
// read through the toolkit costs a dozen system calls of its event bookkeeping, which at
// voice rates is most of the work. The toolkit turns the socket's notification off when
// it raises the event and on again only in a read of its own, so each event ends with
// one such read (normally finding nothing); any datagram that comes after it raises a
// new event. A bounded number is read per event so that a flood cannot starve the
// windows: what is left raises the next event at once.
void ParlivoxFrm::OnPacket(wxSocketEvent& event) {
  auto* sock = dynamic_cast<wxDatagramSocket*>(event.GetSocket());
  if (!sock || sock != me->socket) return;
  const int fd = static_cast<int>(sock->GetSocket());
  // One byte more than the largest datagram: a longer one shows as too long.
  unsigned char buffers[kReadsPerCall][kMaxDatagram + 1];
  sockaddr_in peers[kReadsPerCall];
  iovec parts[kReadsPerCall];
  mmsghdr batch[kReadsPerCall];
  wxIPV4address from;
  in_addr_t fromaddr = 0;
  bool fromset = false;
  for (int left = kReadsPerEvent; left > 0;) {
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
    if (got <= 0) break;  // nothing more waiting (or an error the toolkit's read below reports)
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
      OnDatagram(from, buffers[i], n);
      if (sock != me->socket) return;
    }
    if (got < asked) break;  // the queue was empty
  }
  Packet packet;
  const unsigned n = packet.RecieveFrom(*sock, from);  // turns notification on again
  if (sock->Error() || n < 3 || n > kMaxDatagram) return;
  Dispatch(packet, from);
}

