// Host-name look-ups off the GUI thread, with the answer handed back on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class wxEvtHandler;

// A slow or dead name server must never freeze the window: each look-up runs on a
// worker thread and its answer is queued to the owner's event loop. The owner may
// close while a look-up is still running; its answer is then dropped.
class HostLookups {
 public:
  // Called on the GUI thread with the dotted IPv4 address, or "" when the name
  // did not resolve.
  using Done = std::function<void(const std::string& dotted)>;

  explicit HostLookups(wxEvtHandler* owner);
  ~HostLookups();
  HostLookups(const HostLookups&) = delete;
  HostLookups& operator=(const HostLookups&) = delete;

  void Start(const std::string& host, Done done);

 private:
  // Shared with the workers, which may outlive the owner.
  struct Desk {
    std::mutex lock;
    wxEvtHandler* owner;
  };
  std::shared_ptr<Desk> desk;
};
