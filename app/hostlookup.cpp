// Host-name look-ups on worker threads, answered on the GUI thread.
#include "app/hostlookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <thread>
#include <wx/event.h>

namespace {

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
