// Worker-thread web fetching with libcurl.
#include "ui/adfetch.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

struct PageFetcher::Shared {
  std::mutex mu;                     // held while a result is handed over
  std::atomic<bool> cancelled{false};
};

namespace {

struct Transfer {
  std::size_t maxbytes;
  std::string body;
  std::shared_ptr<PageFetcher::Shared> shared;
};

size_t Collect(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const size_t n = size * count;
  if (t->body.size() + n > t->maxbytes) return 0;  // aborts the transfer
  t->body.append(data, n);
  return n;
}

// Called by libcurl at least once a second, also while connecting.
int Progress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(userdata)->shared->cancelled ? 1 : 0;
}

// libcurl's global set-up must not race with transfers; do it once, from the
// thread that makes the first fetcher.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchResult Perform(const std::string& url, Transfer& t) {
  FetchResult r;
  r.url = url;
  CURL* easy = curl_easy_init();
  if (!easy) return r;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, PageFetcher::kConnectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, PageFetcher::kTotalTimeoutMs);
  // A page may only ever lead to web addresses, redirects included: never to
  // local files or the other protocols libcurl speaks.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.maxbytes));
  // The program reads no environment, so no proxy comes from it either.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "Parlivox");
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  r.ok = code == CURLE_OK && status >= 200 && status < 300;
  char* s = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &s) == CURLE_OK && s) r.url = s;
  s = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &s) == CURLE_OK && s) r.contenttype = s;
  r.body = std::move(t.body);
  curl_easy_cleanup(easy);
  return r;
}

}  // namespace

PageFetcher::PageFetcher() : shared(std::make_shared<Shared>()) { InitCurlOnce(); }

PageFetcher::~PageFetcher() {
  std::lock_guard<std::mutex> lock(shared->mu);  // waits only for a hand-over under way
  shared->cancelled = true;
}

void PageFetcher::Fetch(const std::string& url, std::size_t maxbytes, Done done) {
  auto work = [url, maxbytes, done, shared = shared] {
    Transfer t{maxbytes, {}, shared};
    FetchResult r = Perform(url, t);
    std::lock_guard<std::mutex> lock(shared->mu);
    if (!shared->cancelled) done(std::move(r));
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    done(FetchResult{false, url, {}, {}});  // no thread to be had: the fetch fails
  }
}

std::string ResolveUrl(const std::string& base, const std::string& ref) {
  // Addresses pasted into pages often carry spaces; a browser sends them escaped.
  std::string escaped;
  for (char c : ref) escaped += c == ' ' ? std::string("%20") : std::string(1, c);
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (!base.empty() && curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {};
  if (curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return {};
  std::string result(out);
  curl_free(out);
  return result;
}

bool IsWebUrl(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
  if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool web = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
  curl_free(scheme);
  return web;
}
