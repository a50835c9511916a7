// A peer, local or remote: identity, where it listens, its direct peers and its parent.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <wx/socket.h>
#include <wx/string.h>

class User;
// Peer records are shared by sessions, direct-peer lists, daddy links and member
// lists; a record is freed when the last of them lets go of it.
using UserPtr = std::shared_ptr<User>;

class User {
 public:
  wxString name = wxS("Unknown");
  wxString host = wxS("localhost");
  uint16_t listeningport = 0;
  uint32_t id;
  wxIPV4address addr;
  uint16_t session = 0;
  wxDatagramSocket* socket = nullptr;
  std::list<UserPtr> directpeers;
  int directpeersnum = 0;
  int maxdirectpeers = 0;
  bool noconfig = true;
  // The peer itself says it can be reached unasked (its own record said so, or it sent
  // P_CONFIGURED). `noconfig` of a direct peer is cleared by any record it sends, so
  // only this tells a peer behind a NAT from one that is not.
  bool saysconfigured = false;
  UserPtr daddy;

  User();
  // Unlinks the first direct peer with this id; the count is left to the caller.
  void RemoveDirectPeer(unsigned id);
  // The first direct peer with this id, or null.
  UserPtr FindDirectPeer(unsigned id) const;
};

// Takes the fields a user record carries on the wire (id, listening port, name,
// host, configured mark); where `to` is reached, its links and its parent stay.
void CopyRecord(User& to, const User& from);

// Identity of new users and rooms: the low 32 bits of the clock in milliseconds.
uint32_t NewId();

// Aims `addr` at host:port without ever asking DNS: a dotted IPv4 address is used as
// it is and "localhost" means 127.0.0.1; any other name leaves the address unset
// (datagrams to it are dropped) so that no record from the network can stall the
// program on a name look-up.
void SetAddress(wxIPV4address& addr, const wxString& host, uint16_t port);
// True when `addr` names a usable host (not the unset "any" address).
bool HasAddress(const wxIPV4address& addr);
// Dotted IPv4 text of an address ("0.0.0.0" when unset).
wxString DottedIP(const wxIPV4address& addr);
// The same host and port (compared as numbers: cheap enough for every datagram).
bool SameAddress(const wxIPV4address& a, const wxIPV4address& b);
// Dotted text of an IPv4 address held as a number in host order.
wxString DottedIP(uint32_t ip);
// Decimal text of a number, as the log shows ids and ports.
wxString Num(unsigned long v);
// True when `text` is a dotted IPv4 address.
bool IsDottedIPv4(const wxString& text);
