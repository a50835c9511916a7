// Routing each received datagram by its session number, and the session table.
#include "engine/network.h"
#include "net/constants.h"
#include "net/wire.h"
#include "net/packet.h"

using namespace parlivox;

// The table draws the number (see SessionTable for which it gives).
Session* Network::NewSession(const UserPtr& user, const wxIPV4address& peer) {
  Session* s = sessions.Open();
  if (!s) {
    NotifyUser(wxS("Error: Out of session numbers; the new conversation is refused."));
    return nullptr;
  }
  s->since = Now();
  s->transport = transport.get();
  s->user = user;
  s->peerip = EndpointOf(peer).ip;
  s->peerport = peer.Service();
  user->addr = peer;
  return s;
}

void Network::NoteContact(const wxIPV4address& to) {
  const Endpoint e = EndpointOf(to);
  if (!e.Ok()) return;
  const uint64_t key = e.Key();
  if (!contacted.insert(key).second) return;
  contactorder.push_back(key);
  if (contactorder.size() > kContactsRemembered) {
    contacted.erase(contactorder.front());
    contactorder.pop_front();
  }
}

void Network::Dispatch(Packet& packet, const wxIPV4address& from) {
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
  const Endpoint sender = EndpointOf(from);
  if ((sender.ip != s.peerip || sender.port != s.peerport) && !TakeAnswerAddress(packet, s, from)) return;
  s.heard = true;
  s.heardat = Now();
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
bool Network::TakeAnswerAddress(const Packet& packet, Session& s, const wxIPV4address& from) {
  if (s.heard || s.handler || !s.user || from.Service() != s.peerport || !packet.Remaining()) return false;
  const unsigned char head = *packet.cursor;
  PendingJoin* join = nullptr;
  if (s.roomjoin) {
    if (head != P_ROOM_JOIN_ACCEPTED && head != P_ROOM_JOIN_REDIRECT) return false;
  } else {
    join = FindPendingJoin(s.number);
    if (!join || (head != P_JOIN_ACCEPTED && head != P_JOIN_REDIRECT)) return false;
  }
  const wxString old = DottedIP(s.peerip);
  const wxString now = from.IPAddress();
  s.peerip = EndpointOf(from).ip;
  s.user->addr = from;
  if (s.user->host == old) s.user->host = now;
  if (join) join->ip = now;
  return true;
}

void Network::DispatchSession0(Packet& packet, const wxIPV4address& from) {
  auto user = NewUser();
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

void Network::DispatchPeerLink(Packet& packet, Session& s, const wxIPV4address& from) {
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
