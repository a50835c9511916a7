// Advertisement panel: pages, links and images fetched in the background; "http://" links to the browser.
#include "ui/adwindow.h"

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

// Whether an image is in a format ads use and unpacks to a modest size. A few
// hundred compressed bytes can claim gigabytes of pixels, so the size is read from
// the header before the toolkit decodes anything.
bool ImageIsModest(const std::string& b) {
  auto u8 = [&](size_t i) -> unsigned long { return i < b.size() ? (unsigned char)b[i] : 0; };
  auto le16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
  auto be16 = [&](size_t i) { return u8(i) << 8 | u8(i + 1); };
  auto le32 = [&](size_t i) { return le16(i) | le16(i + 2) << 16; };
  auto be32 = [&](size_t i) { return be16(i) << 16 | be16(i + 2); };
  auto fits = [](unsigned long w, unsigned long h) {
    return w > 0 && h > 0 && w <= AdWindow::kMaxImageSide && h <= AdWindow::kMaxImageSide;
  };
  if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return b.size() >= 24 && fits(be32(16), be32(20));
  if (b.compare(0, 2, "BM") == 0) {
    const long h = long(int32_t(uint32_t(le32(22))));  // negative for top-down rows
    return b.size() >= 26 && fits(le32(18), static_cast<unsigned long>(h < 0 ? -h : h));
  }
  if (b.compare(0, 2, "\xff\xd8") == 0) {
    for (size_t i = 2; i + 9 < b.size();) {
      if (u8(i) != 0xff) return false;
      const unsigned long marker = u8(i + 1);
      if (marker == 0xff) {
        ++i;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
        return fits(be16(i + 7), be16(i + 5));
      i += 2 + be16(i + 2);
    }
    return false;
  }
  if (b.compare(0, 4, "GIF8") == 0 && b.size() >= 13) {
    // Every frame is unpacked up front to the size of the whole picture.
    const unsigned long screen = le16(6) * le16(8);
    if (!fits(le16(6), le16(8))) return false;
    size_t i = 13;
    if (u8(10) & 0x80) i += 3u << ((u8(10) & 7) + 1);
    auto skipblocks = [&] {
      while (i < b.size() && u8(i) != 0) i += u8(i) + 1;
      ++i;
    };
    unsigned long frames = 0;
    while (i < b.size() && u8(i) != 0x3b) {
      if (u8(i) == 0x21) {
        i += 2;
        skipblocks();
      } else if (u8(i) == 0x2c) {
        if (++frames * screen > 4 * AdWindow::kMaxImageSide * AdWindow::kMaxImageSide) return false;
        const unsigned long flags = u8(i + 9);
        i += 10;
        if (flags & 0x80) i += 3u << ((flags & 7) + 1);
        ++i;  // LZW code size
        skipblocks();
      } else {
        return false;
      }
    }
    return frames > 0;
  }
  return false;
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
  if (result.ok && ImageIsModest(result.body)) images[address] = ImageStore::Add(std::move(result.body));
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
