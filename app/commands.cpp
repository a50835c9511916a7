// The main window's network buttons: Connect, rename and the announced listening port.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <thread>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"

namespace {

// A port typed by the user: decimal digits only, 1 to 65535; 0 when it is not one.
uint16_t ParsePort(const wxString& typed) {
  wxString text = typed;
  text.Trim(true).Trim(false);
  if (text.empty() || text.length() > 5 || !text.IsNumber() || text.StartsWith(wxS("-")) ||
      text.StartsWith(wxS("+")))
    return 0;
  unsigned long value = 0;
  if (!text.ToULong(&value) || value == 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

// Blocking look-up of an IPv4 address; runs on a worker thread only.
std::string ResolveIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::string();
  char dotted[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  bool ok = inet_ntop(AF_INET, &in->sin_addr, dotted, sizeof dotted) != nullptr;
  freeaddrinfo(found);
  return ok ? std::string(dotted) : std::string();
}

// Starts the join once the host is a dotted address.
void ConnectTo(ParlivoxFrm& f, const wxString& dotted, uint16_t port) {
  // A look-up may finish after another join was already accepted.
  if (f.connected) {
    f.NotifyUser(wxS("Notification: Already connected..."));
    return;
  }
  wxIPV4address address;
  SetAddress(address, dotted, port);
  f.JoinNetwork(address);
  f.NotifyUser(wxS("Notification: Attempting to connect to remote user..."));
}

}  // namespace

HostLookups::HostLookups(wxEvtHandler* owner) : desk(std::make_shared<Desk>()) { desk->owner = owner; }

HostLookups::~HostLookups() {
  std::lock_guard<std::mutex> hold(desk->lock);
  desk->owner = nullptr;
}

void HostLookups::Start(const std::string& host, Done done) {
  std::thread([d = desk, host, done = std::move(done)]() mutable {
    std::string dotted = ResolveIPv4(host);
    // Holding the lock keeps the owner alive while the answer is queued to it.
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->owner) d->owner->CallAfter([done, dotted] { done(dotted); });
  }).detach();
}

void ParlivoxFrm::WxButton1Click1(wxCommandEvent&) {
  if (connected) {
    NotifyUser(wxS("Notification: Already connected..."));
    return;
  }
  me->name = UserNameBox->GetValue();
  if (!me->socket) {
    NotifyUser(wxS("Error: No network socket is open, so there is nothing to connect with."));
    return;
  }
  uint16_t port = ParsePort(WxEdit3->GetValue());
  if (!port) {
    NotifyUser(wxS("Error: The remote port must be a number from 1 to 65535."));
    return;
  }
  wxString host = WxEdit1->GetValue();
  host.Trim(true).Trim(false);
  if (host.empty()) {
    NotifyUser(wxS("Error: Type the remote host's name or address first."));
    return;
  }
  if (IsDottedIPv4(host)) {
    ConnectTo(*this, host, port);
    return;
  }
  std::string name = host.utf8_string();
  lookups.Start(name, [this, name, port](const std::string& dotted) {
    if (IsBeingDeleted()) return;
    if (dotted.empty()) {
      NotifyUser(wxS("Error: Cannot find the host ") + wxString::FromUTF8(name) + wxS("."));
      return;
    }
    ConnectTo(*this, wxString::FromUTF8(dotted), port);
  });
}

void ParlivoxFrm::UpdateNameButtonClick(wxCommandEvent&) { me->name = UserNameBox->GetValue(); }

// Only the announced port changes: the socket stays where it was bound. No
// listener is opened for it, since nothing would ever be accepted there.
void ParlivoxFrm::UpdateClick(wxCommandEvent&) {
  uint16_t port = ParsePort(WxEdit2->GetValue());
  if (!port) {
    NotifyUser(wxS("Error: The listening port must be a number from 1 to 65535."));
    return;
  }
  me->listeningport = port;
}
