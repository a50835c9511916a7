// The advertisement panel at the bottom of the main window.
#pragma once

#include <wx/html/htmlwin.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class PageFetcher;
struct FetchResult;

class AdWindow : public wxHtmlWindow {
 public:
  // Title of the small built-in page shown when a page cannot be fetched.
  static constexpr const char* kFallbackTitle = "Parlivox";
  // Limits on what one page may bring. The toolkit parses pages and decodes images
  // on the GUI thread, so these bound how long the window can be held up.
  static constexpr std::size_t kMaxPageBytes = 64 * 1024;
  static constexpr std::size_t kMaxImageBytes = 256 * 1024;
  static constexpr std::size_t kMaxImages = 8;
  static constexpr unsigned long kMaxImageSide = 512;

  AdWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
           const wxString& name);
  ~AdWindow() override;

  // Starts loading the advertisement page at `url` without blocking the window.
  void LoadAd(const wxString& url);
  // Starts fetching `location` (absolute, or relative to the page shown) in the
  // background and returns at once. The answer replaces the page shown when it
  // arrives, or the built-in page does if the fetch fails. Only "http" and "https"
  // are ever loaded: for any other scheme ("file:", "memory:"...) this returns false
  // and nothing changes, so a page from the network cannot reach local files.
  bool LoadPage(const wxString& location) override;
  void OnLinkClicked(const wxHtmlLinkInfo& link) override;
  // Images come only from what the panel fetched in the background itself; the
  // toolkit's own loading would fetch them on the GUI thread.
  wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const override;

  // Opens "http://" links: the user's default browser unless replaced (tests do).
  std::function<void(const wxString&)> launchbrowser;
  // When set, LoadAd passes its address through it first; tests use it to point the
  // program's advertisement request at a server of their own.
  static std::function<wxString(const wxString&)> testadurl;

 private:
  void OnPageFetched(unsigned long forload, FetchResult& result);
  void OnImageFetched(unsigned long forload, const std::string& address, FetchResult& result);
  void ShowFallback();
  void Render();
  void ForgetImages();

  std::unique_ptr<PageFetcher> fetcher;  // made on first use, joined on destruction
  unsigned long load = 0;                // counts page loads; answers for older ones are dropped
  std::string pageurl;                   // address of the page shown: base of its links and images
  wxString pagehtml;
  std::map<std::string, wxString> images;      // image address -> its key in the image store
  mutable std::set<std::string> wantedimages;  // met while laying out, not yet fetched
  mutable wxString openingimage;               // store key of the image being opened
  bool imagesrequested = false;
  std::size_t imagesoutstanding = 0;
};
