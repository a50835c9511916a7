// Receiving datagrams and routing each by its session number.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <cerrno>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/wire.h"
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
      Packet packet;
      packet.Load(buffers[i], n);
      Dispatch(packet, from);
      if (sock != me->socket) return;
    }
    if (got < asked) break;  // the queue was empty
  }
  Packet packet;
  const unsigned n = packet.RecieveFrom(*sock, from);  // turns notification on again
  if (sock->Error() || n < 3 || n > kMaxDatagram) return;
  Dispatch(packet, from);
}

// The table draws the number (see SessionTable for which it gives).
Session* ParlivoxFrm::NewSession(const UserPtr& user, const wxIPV4address& peer) {
  Session* s = sessions.Open();
  if (!s) {
    NotifyUser(wxS("Error: Out of session numbers; the new conversation is refused."));
    return nullptr;
  }
  s->since = wxGetLocalTimeMillis().GetValue();
  s->user = user;
  s->peerip = peer.IPAddress();
  s->peerport = peer.Service();
  user->addr = peer;
  return s;
}

void ParlivoxFrm::Dispatch(Packet& packet, const wxIPV4address& from) {
  unsigned n = packet.session;
  if (n == 0) {
    DispatchSession0(packet, from);
    return;
  }
  Session* found = sessions.Find(n);
  if (!found) return;
  Session& s = *found;
  if (s.trash) return;
  // A session belongs to the address its peer was reached at; anything else is a
  // stranger, except the first answer to a request of ours (see TakeAnswerAddress).
  if ((from.IPAddress() != s.peerip || from.Service() != s.peerport) && !TakeAnswerAddress(packet, s, from)) return;
  s.heard = true;
  s.heardat = wxGetLocalTimeMillis().GetValue();
  if (s.handler) {
    s.handler->OnPacket(packet, s);
    return;
  }
  if (HoldEarlyRoomMessage(packet, s)) return;
  DispatchPeerLink(packet, s, from);
}

// A peer asked at one of its addresses may answer from another (a host name that
// resolves to 127.0.1.1 answered from 127.0.0.1, a multi-homed host). A session we
// opened that has heard nothing yet therefore takes the first answer that fits its
// state (an acceptance or a redirect of our request, from the port we asked) from
// wherever it comes, and is bound to that address from then on.
bool ParlivoxFrm::TakeAnswerAddress(const Packet& packet, Session& s, const wxIPV4address& from) {
  if (s.heard || s.handler || !s.user || from.Service() != s.peerport || !packet.Remaining()) return false;
  const unsigned char head = *packet.cursor;
  PendingJoin* join = nullptr;
  if (s.roomjoin) {
    if (head != P_ROOM_JOIN_ACCEPTED && head != P_ROOM_JOIN_REDIRECT) return false;
  } else {
    join = FindPendingJoin(s.number);
    if (!join || (head != P_JOIN_ACCEPTED && head != P_JOIN_REDIRECT)) return false;
  }
  const wxString old = s.peerip;
  s.peerip = from.IPAddress();
  s.user->addr = from;
  if (s.user->host == old) s.user->host = s.peerip;
  if (join) join->ip = s.peerip;
  return true;
}

void ParlivoxFrm::DispatchSession0(Packet& packet, const wxIPV4address& from) {
  auto user = std::make_shared<User>();
  user->addr = from;
  // The dotted address stands for the host name: a reverse look-up per datagram
  // would stall the window on a slow name server.
  user->host = from.IPAddress();
  user->listeningport = from.Service();
  unsigned char head = packet.Read8();
  switch (head) {
    case P_VERSION_OUT_OF_DATE: OnVersionOutOfDate(packet, nullptr, user, from); break;
    case PREQ_CONTACT_USER: OnContactRequest(packet, nullptr, user, from); break;
    case P_CONTACT: OnContact(packet, nullptr, user, from); break;
    case P_REACHABLE: OnReachable(packet, nullptr, user, from); break;
    case PREQ_PROBE_USER: break;  // accepted on session 0, no effect
    case PREQ_JOIN_NETWORK: OnJoinNetworkRequest(packet, nullptr, user, from); break;
    case PREQ_JOIN_ROOM: OnJoinRoomRequest(packet, nullptr, user, from); break;
    default:
      NotifyUser(wxS("Error: Unknown packet recieved from ") + user->host + wxS(" ") +
                 wxString::Format(wxS("%u"), unsigned(head)) + wxS(" ") + wxS("15"));
  }
}

void ParlivoxFrm::DispatchPeerLink(Packet& packet, Session& s, const wxIPV4address& from) {
  UserPtr user = s.user;  // keeps the record alive while its handler runs
  unsigned char head = packet.Read8();
  switch (head) {
    case P_END_SESSION: OnEndSession(packet, &s, user, from); break;
    case PREQ_CONTACT_USER: OnContactRequest(packet, &s, user, from); break;
    case PREQ_PROBE_USER: OnProbeUser(packet, &s, user, from); break;
    case P_JOIN_ACCEPTED: OnJoinAccepted(packet, &s, user, from); break;
    case P_JOIN_REDIRECT: OnJoinRedirect(packet, &s, user, from); break;
    case P_ROOM_JOIN_ACCEPTED: OnRoomJoinAccepted(packet, &s, user, from); break;
    case P_ROOM_JOIN_REDIRECT: OnRoomJoinRedirect(packet, &s, user, from); break;
    case P_ROOM_INFO: OnRoomInfo(packet, &s, user, from); break;
    case P_ROOM_REMOVED: OnRoomRemoved(packet, &s, user, from); break;
    case PREQ_ROOM_LIST: OnRoomListRequest(packet, &s, user, from); break;
    case P_YOUR_ADDRESS: OnYourAddress(packet, &s, user, from); break;
    case P_DIRECT_PEER: OnDirectPeer(packet, &s, user, from); break;
    case P_REMOVED_PEER: OnRemovedPeer(packet, &s, user, from); break;
    case P_USER_INFO: OnUserInfo(packet, &s, user, from); break;
    case P_DADDY: OnDaddy(packet, &s, user, from); break;
    case P_CONFIGURED: OnConfigured(packet, &s, user, from); break;
    default: NotifyUser(wxS("Error: Unknown packet recieved..."));
  }
}
