// Loopback HTTP server for tests: one thread per connection, replies from a table.
#include "httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Binds to port 0, which makes the kernel pick a free port, then reads the choice back into `port`
// in host byte order. It does not listen; that is left to the caller. Returns -1 if the socket
// cannot be made or bound.
int BoundSocket(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Reads up to the end of the request head (or the first bytes of a TLS hello).
std::string ReadHead(int fd) {
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // A head may come in several pieces. Five seconds without a new one ends the wait, and the
    // caller gets what has arrived.
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, size_t(n));
    // A TLS hello has no blank line to wait for, so its first byte is enough.
    if (head[0] == '\x16') break;
  }
  return head;
}

}  // namespace

TestHttpServer::TestHttpServer() {
  listenfd_ = BoundSocket(port_);
  listen(listenfd_, 16);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the flag is set before waiting handlers wake, and the acceptor is joined
// before `handlers_` is walked, since it is the thread that adds to it.
TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  shutdown(listenfd_, SHUT_RDWR);  // wakes accept()
  acceptor_.join();
  for (auto& t : handlers_) t.join();
  close(listenfd_);
}

std::string TestHttpServer::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void TestHttpServer::Serve(const std::string& target, Reply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  routes_[target] = std::move(reply);
}

void TestHttpServer::Open() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> TestHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int TestHttpServer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

int TestHttpServer::Answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return answered_;
}

void TestHttpServer::AcceptLoop() {
  for (;;) {
    int fd = accept4(listenfd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard<std::mutex> lock(mu_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    ++connections_;
    handlers_.emplace_back([this, fd] { Handle(fd); });
  }
}

void TestHttpServer::Handle(int fd) {
  const std::string head = ReadHead(fd);
  std::string line = head.substr(0, head.find("\r\n"));
  if (!head.empty() && head[0] == '\x16') line = "TLS";
  // Cuts "GET /a?b=1 HTTP/1.1" down to "GET /a?b=1"; a line without " HTTP/" stays whole.
  line = line.substr(0, line.rfind(" HTTP/"));
  Reply reply{"not found", "text/plain", 404};
  {
    std::unique_lock<std::mutex> lock(mu_);
    requests_.push_back(line);
    auto it = routes_.find(line.substr(line.find(' ') + 1));
    // Copied, so the reply can be used after the lock is released.
    if (line.rfind("GET ", 0) == 0 && it != routes_.end()) reply = it->second;
    // Waiting releases the mutex, so other connections are served meanwhile. Only shutdown ends a
    // hang, and nothing is sent then.
    if (reply.hang) cv_.wait(lock, [&] { return stopping_; });
    if (reply.gated) cv_.wait(lock, [&] { return stopping_ || open_; });
  }
  if (line != "TLS" && !reply.hang) {
    const std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " + reply.contenttype +
                            "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                            "\r\nConnection: close\r\n\r\n" + reply.body;
    // If the client has already gone, MSG_NOSIGNAL makes this fail quietly instead of killing the
    // test process with SIGPIPE.
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  close(fd);
  std::lock_guard<std::mutex> lock(mu_);
  // Counted after the close, whether or not a reply was sent.
  ++answered_;
}

RefusingPort::RefusingPort() { fd_ = BoundSocket(port_); }  // bound, never listening
RefusingPort::~RefusingPort() { close(fd_); }

std::string RefusingPort::Url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}
