// Reading the UDP socket and handing each datagram to the engine.
#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/datagrams.h"
#include "net/packet.h"

using namespace parlivox;

namespace {
// Datagrams handled per socket event at most (about 5 ms of relaying voice).
constexpr int kReadsPerEvent = 256;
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
  const bool same = ReadDatagrams(fd, kReadsPerEvent, [&](const wxIPV4address& from, const unsigned char* bytes,
                                                          unsigned n) {
    OnDatagram(from, bytes, n);
    return sock == me->socket;
  });
  if (!same) return;
  wxIPV4address from;
  Packet packet;
  const unsigned n = packet.RecieveFrom(*sock, from);  // turns notification on again
  if (sock->Error() || n < 3 || n > kMaxDatagram) return;
  Dispatch(packet, from);
}

