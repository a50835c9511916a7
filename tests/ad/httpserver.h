// A small HTTP server on loopback, scripted by the advertisement panel's tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
 public:
  struct Reply {
    std::string body;
    std::string contenttype = "text/html";
    int status = 200;
    bool hang = false;   // accept, read the request, never answer
    bool gated = false;  // answer only once Open() is called
  };

  TestHttpServer();  // listens on 127.0.0.1, any free port
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" + target.
  std::string Url(const std::string& target) const;
  // Answers requests for `target` (path and query) with `reply`; others get 404.
  void Serve(const std::string& target, Reply reply);
  // Releases the gated replies.
  void Open();
  // Request lines as "GET /path?query", in arrival order; "TLS" for a TLS handshake.
  std::vector<std::string> Requests() const;
  int Connections() const;
  // Gated and hanging replies sent so far count as answered when their socket closes.
  int Answered() const;

 private:
  void AcceptLoop();
  void Handle(int fd);

  int listenfd_ = -1;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  int answered_ = 0;
  bool open_ = false;
  bool stopping_ = false;
  std::vector<std::thread> handlers_;
  std::thread acceptor_;
};

// An address on loopback where nothing listens: connections are refused at once.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  std::string Url(const std::string& target) const;

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
