/*
 * Resolves a host name on a detached thread and hands the answer back through a desk that both
 * sides hold by shared pointer. Start numbers the look-up, the thread leaves its answer under the
 * lock and writes a byte to the pipe, and the loop that polls Fd then calls Take.
 */
#include "node/resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

// Shared with the look-up threads, which may outlive the resolver.
struct HostResolver::Desk {
  std::mutex lock;
  int readfd = -1, writefd = -1;  // closed (-1) once the resolver is gone
  unsigned generation = 0;        // the look-up whose answer is still wanted
  bool ready = false;
  std::string answer;
};

HostResolver::HostResolver() : desk(std::make_shared<Desk>()) {
  int fds[2];
  // Non-blocking at both ends: Take reads until the pipe is empty, and the thread writes while it
  // holds the lock.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    desk->readfd = fds[0];
    desk->writefd = fds[1];
  }
}

HostResolver::~HostResolver() {
  std::lock_guard<std::mutex> hold(desk->lock);
  if (desk->readfd >= 0) ::close(desk->readfd);
  if (desk->writefd >= 0) ::close(desk->writefd);
  desk->readfd = desk->writefd = -1;
}

int HostResolver::Fd() const { return desk->readfd; }

void HostResolver::Start(const std::string& host) {
  unsigned generation;
  {
    std::lock_guard<std::mutex> hold(desk->lock);
    // An older thread finds its number outdated and drops its answer.
    generation = ++desk->generation;
    desk->ready = false;
  }
  std::shared_ptr<Desk> d = desk;
  std::thread([d, host, generation] {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    std::string dotted;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) dotted = text;
    }
    if (found) ::freeaddrinfo(found);
    // Locked only after the look-up, so that Start, Take and the destructor never wait for the
    // name service.
    std::lock_guard<std::mutex> hold(d->lock);
    if (d->writefd < 0 || d->generation != generation) return;
    d->answer = dotted;
    d->ready = true;
    const char byte = 1;
    if (::write(d->writefd, &byte, 1) < 0) {
      // The pipe is full of earlier wake-ups: the loop wakes all the same.
    }
  }).detach();
}

bool HostResolver::Take(std::string& dotted) {
  std::lock_guard<std::mutex> hold(desk->lock);
  char drain[64];
  while (desk->readfd >= 0 && ::read(desk->readfd, drain, sizeof drain) > 0) {
  }
  if (!desk->ready) return false;
  desk->ready = false;
  dotted = desk->answer;
  return true;
}
