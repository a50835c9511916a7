// Fetches web documents on worker threads, with connect and total time-outs that hold.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct FetchResult {
  bool ok = false;          // a 2xx answer was read in full
  std::string url;          // the address the answer came from (after redirects)
  std::string contenttype;  // as the server sent it; may be empty
  std::string body;
};

// Each fetch runs on a thread of its own, so a stalled one (a silent name server
// can hold libcurl for as long as the system resolver waits) delays nothing else.
// Nothing here touches the toolkit: the owner decides how a result reaches its
// own thread.
class PageFetcher {
 public:
  using Done = std::function<void(FetchResult)>;

  static constexpr long kConnectTimeoutMs = 3000;
  static constexpr long kTotalTimeoutMs = 8000;

  PageFetcher();
  // Cancels every fetch and returns at once: no `Done` runs after this, and the
  // threads wind down on their own without waiting for anyone.
  ~PageFetcher();
  PageFetcher(const PageFetcher&) = delete;
  PageFetcher& operator=(const PageFetcher&) = delete;

  // Starts fetching `url` (http or https only); an answer longer than `maxbytes`
  // counts as failed. `done` runs once, on the fetch's thread.
  void Fetch(const std::string& url, std::size_t maxbytes, Done done);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared;
};

// Resolves `ref` against the absolute address `base` (which may be empty, in which
// case `ref` must itself be absolute); returns "" when the result is no valid URL.
std::string ResolveUrl(const std::string& base, const std::string& ref);
// True for the two schemes the panel may load: "http" and "https", in any case.
bool IsWebUrl(const std::string& url);
