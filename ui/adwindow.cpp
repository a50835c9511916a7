// Advertisement panel: pages, links and images fetched in the background; "http://" links to the browser.
#include "ui/adwindow.h"

#include "ui/imageheader.h"

#include <wx/filesys.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/strconv.h>
#include <wx/utils.h>

#include <cstdint>
#include <mutex>

#include "ui/adfetch.h"

std::function<wxString(const wxString&)> AdWindow::testadurl;

namespace {

const char* const kFallbackPage =
    "<html><head><title>Parlivox</title></head>"
    "<body bgcolor=\"#f2f2f2\" text=\"#707070\"><center><br><b>Parlivox</b><br>"
    "<font size=\"-1\">serverless voice and text chat</font></center></body></html>";

// Hands fetched image bytes to the toolkit's HTML parser, which reads images only
// through the file system. Keys ("adimage:N") are never reused.
class ImageStore : public wxFileSystemHandler {
 public:
  static wxString Add(std::string bytes) {
    std::lock_guard<std::mutex> lock(mu);
    const wxString key = wxString::Format(wxS("adimage:%lu"), ++last);
    files[key] = std::make_shared<const std::string>(std::move(bytes));
    return key;
  }
  static void Remove(const wxString& key) {
    std::lock_guard<std::mutex> lock(mu);
    files.erase(key);
  }
  bool CanOpen(const wxString& location) override { return GetProtocol(location) == wxS("adimage"); }
  wxFSFile* OpenFile(wxFileSystem&, const wxString& location) override {
    std::shared_ptr<const std::string> bytes;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = files.find(location);
      if (it == files.end()) return nullptr;
      bytes = it->second;
    }
    wxMemoryOutputStream copy;
    copy.Write(bytes->data(), bytes->size());
    return new wxFSFile(new wxMemoryInputStream(copy), location, wxEmptyString, wxEmptyString, wxDateTime());
  }

 private:
  static std::mutex mu;
  static std::map<wxString, std::shared_ptr<const std::string>> files;
  static unsigned long last;
};
std::mutex ImageStore::mu;
std::map<wxString, std::shared_ptr<const std::string>> ImageStore::files;
unsigned long ImageStore::last = 0;

// The page's bytes as text: the charset the server names, else UTF-8, else Latin-1.
wxString DecodePage(const std::string& body, const std::string& contenttype) {
  wxLogNull quiet;  // an unknown charset name must not raise a message box
  const wxString type = wxString::FromUTF8(contenttype).Lower();
  const int at = type.Find(wxS("charset="));
  if (at != wxNOT_FOUND) {
    wxString name = type.Mid(at + 8).BeforeFirst(';');
    name.Replace(wxS("\""), wxS(""));
    name.Trim(true).Trim(false);
    wxCSConv conv(name);
    if (conv.IsOk()) {
      wxString text(body.data(), conv, body.size());
      if (!text.empty() || body.empty()) return text;
    }
  }
  wxString text = wxString::FromUTF8(body.data(), body.size());
  if (!text.empty() || body.empty()) return text;
  return wxString(body.data(), wxConvISO8859_1, body.size());
}


}  // namespace

AdWindow::AdWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                   const wxString& name)
    : wxHtmlWindow(parent, id, position, size, style | wxHW_SCROLLBAR_NEVER, name) {
  SetBorders(0);
  launchbrowser = [](const wxString& url) { wxLaunchDefaultBrowser(url); };
  static bool storeadded = false;
  if (!storeadded) {
    wxFileSystem::AddHandler(new ImageStore);
    storeadded = true;
  }
}

AdWindow::~AdWindow() {
  fetcher.reset();  // after this no answer can reach the window; it does not wait
  ForgetImages();
}

void AdWindow::LoadAd(const wxString& url) { LoadPage(testadurl ? testadurl(url) : url); }

bool AdWindow::LoadPage(const wxString& location) {
  wxString target = location;
  target.Trim(true).Trim(false);
  if (target.empty()) return false;
  if (target.StartsWith(wxS("#"))) return ScrollToAnchor(target.Mid(1));
  const std::string address = ResolveUrl(pageurl, target.utf8_string());
  if (address.empty() || !IsWebUrl(address)) return false;
  if (!fetcher) fetcher = std::make_unique<PageFetcher>();
  const unsigned long forload = ++load;
  fetcher->Fetch(address, kMaxPageBytes, [this, forload](FetchResult r) {
    // Runs on a fetch thread; the fetcher's destructor stops these before the window goes.
    CallAfter([this, forload, r]() mutable { OnPageFetched(forload, r); });
  });
  return true;
}

void AdWindow::OnLinkClicked(const wxHtmlLinkInfo& link) {
  if (link.GetHref().StartsWith(wxS("http://"))) {
    launchbrowser(link.GetHref());
    return;
  }
  wxHtmlWindow::OnLinkClicked(link);  // follows it in the panel, through LoadPage
}

wxHtmlOpeningStatus AdWindow::OnOpeningURL(wxHtmlURLType type, const wxString& url, wxString* redirect) const {
  if (type != wxHTML_URL_IMAGE) return wxHTML_BLOCK;
  // Our own redirect coming back; a page naming a store key itself opens nothing.
  if (!openingimage.empty() && url == openingimage) {
    openingimage.clear();
    return wxHTML_OPEN;
  }
  const std::string address = ResolveUrl(pageurl, url.utf8_string());
  if (address.empty() || !IsWebUrl(address)) return wxHTML_BLOCK;
  auto it = images.find(address);
  if (it != images.end()) {
    openingimage = *redirect = it->second;
    return wxHTML_REDIRECT;
  }
  if (!imagesrequested && wantedimages.size() < kMaxImages) wantedimages.insert(address);
  return wxHTML_BLOCK;
}

void AdWindow::OnPageFetched(unsigned long forload, FetchResult& result) {
  if (forload != load) return;  // a later load superseded this one
  ForgetImages();
  if (!result.ok) {
    ShowFallback();
    return;
  }
  pageurl = result.url;
  pagehtml = DecodePage(result.body, result.contenttype);
  Render();
}

void AdWindow::OnImageFetched(unsigned long forload, const std::string& address, FetchResult& result) {
  if (forload != load) return;
  if (result.ok && ImageIsModest(result.body, kMaxImageSide)) images[address] = ImageStore::Add(std::move(result.body));
  if (--imagesoutstanding == 0 && !images.empty()) Render();
}

void AdWindow::ShowFallback() {
  pageurl.clear();
  pagehtml = wxString::FromUTF8(kFallbackPage);
  imagesrequested = true;
  Render();
}

// Lays the page out with the images fetched so far; the first layout of a page
// collects its images, which are then fetched and the page laid out once more.
void AdWindow::Render() {
  wantedimages.clear();
  {
    wxLogNull quiet;  // a broken image must not raise a message box
    SetPage(pagehtml);
  }
  m_OpenedPage = wxString::FromUTF8(pageurl);
  if (imagesrequested || wantedimages.empty()) return;
  imagesrequested = true;
  imagesoutstanding = wantedimages.size();
  for (const std::string& address : wantedimages)
    fetcher->Fetch(address, kMaxImageBytes, [this, forload = load, address](FetchResult r) {
      CallAfter([this, forload, address, r]() mutable { OnImageFetched(forload, address, r); });
    });
  wantedimages.clear();
}

void AdWindow::ForgetImages() {
  for (const auto& entry : images) ImageStore::Remove(entry.second);
  images.clear();
  wantedimages.clear();
  imagesrequested = false;
  imagesoutstanding = 0;
}
