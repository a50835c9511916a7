// Peer records and the address helpers they use.
#include "net/user.h"

#include <arpa/inet.h>
#include <cstdio>
#include <wx/time.h>

#include "net/seams.h"

User::User() : id(NewId()) {}

void User::RemoveDirectPeer(unsigned peerid) {
  for (auto it = directpeers.begin(); it != directpeers.end(); ++it) {
    if ((*it)->id == peerid) {
      // The erase invalidates `it`, so the loop must end here.
      directpeers.erase(it);
      return;
    }
  }
}

UserPtr User::FindDirectPeer(unsigned peerid) const {
  for (const UserPtr& p : directpeers)
    if (p->id == peerid) return p;
  return nullptr;
}

// `addr` and `saysconfigured` stay as they were too: a new host or port does not re-aim the
// address.
void CopyRecord(User& to, const User& from) {
  to.id = from.id;
  to.listeningport = from.listeningport;
  to.name = from.name;
  to.host = from.host;
  to.noconfig = from.noconfig;
}

wxString Num(unsigned long v) { return wxString::Format(wxS("%lu"), v); }

// The value wraps to 0 after 2^32 ms, about 49.7 days, so ids do not sort users by age.
uint32_t NewId() { return static_cast<uint32_t>(wxGetLocalTimeMillis().GetValue() & 0xFFFFFFFFu); }

bool IsDottedIPv4(const wxString& text) {
  in_addr a;
  // inet_pton wants all four decimal parts: "10.1" is refused.
  return inet_pton(AF_INET, text.utf8_string().c_str(), &a) == 1;
}

void SetAddress(wxIPV4address& addr, const wxString& host, uint16_t port) {
  addr.Service(port);
  if (IsDottedIPv4(host)) {
    addr.Hostname(host);
  } else if (host == wxS("localhost")) {
    addr.Hostname(wxS("127.0.0.1"));
  } else {
    addr.AnyAddress();
  }
}

bool HasAddress(const wxIPV4address& addr) {
  wxString ip = addr.IPAddress();
  return !ip.empty() && ip != wxS("0.0.0.0");
}

wxString DottedIP(const wxIPV4address& addr) { return DottedIP(parlivox::EndpointOf(addr).ip); }

bool SameAddress(const wxIPV4address& a, const wxIPV4address& b) {
  return parlivox::EndpointOf(a) == parlivox::EndpointOf(b);
}

wxString DottedIP(uint32_t ip) {
  // Formatted by hand: addresses go into many datagrams, and the toolkit's formatting
  // goes through wide-character conversions.
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
  return wxString::FromAscii(text);
}
