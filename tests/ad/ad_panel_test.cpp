// The advertisement panel against a loopback web server: links, images, limits, failures, responsiveness.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/html/htmlcell.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/ParlivoxFrm.h"
#include "httpserver.h"
#include "room/wire.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/udppeer.h"
#include "ui/adwindow.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Encodes one solid colour to PNG in memory, so tests need no image files. PNG is lossless, which
// lets Shows() look for the exact colour later. SaveFile needs a registered PNG handler, and the
// lookup keeps a second call from registering the handlers again.
std::string Png(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
  wxImage img(w, h);
  img.SetRGB(wxRect(0, 0, w, h), r, g, b);
  wxMemoryOutputStream out;
  img.SaveFile(out, wxBITMAP_TYPE_PNG);
  std::string bytes(out.GetLength(), '\0');
  out.CopyTo(&bytes[0], bytes.size());
  return bytes;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// A shown frame holding one panel, with the browser launch recorded instead of run.
struct AdPanel : ::testing::Test {
  TestHttpServer server;
  wxFrame* host = new wxFrame(nullptr, wxID_ANY, "ad panel", wxPoint(20, 20), wxSize(300, 160));
  AdWindow* ad = new AdWindow(host, wxID_ANY, wxPoint(0, 0), wxSize(240, 90), wxHW_SCROLLBAR_AUTO, "AdWindow");
  std::vector<wxString> launched;

  AdPanel() {
    host->Show();
    ad->launchbrowser = [this](const wxString& url) { launched.push_back(url); };
  }
  // Destroying a frame only queues its deletion, so events are pumped until it has left the
  // top-level list. The panel goes with it while the server and the `launched` vector, which the
  // panel's callback writes to, still exist: members are destroyed after this body.
  ~AdPanel() override {
    host->Destroy();
    PumpUntil([&] { return !wxTopLevelWindows.Find(host); });
  }
  wxString Title() const { return ad->GetOpenedPageTitle(); }
  // LoadPage returning true only means that a load has begun; the title tells when the page is in.
  // A failed ASSERT here leaves this helper, not the test that called it.
  void LoadAndWait(const std::string& target, const wxString& title) {
    ASSERT_TRUE(ad->LoadPage(wxString::FromUTF8(server.Url(target))));
    ASSERT_TRUE(PumpUntil([&] { return Title() == title; }, 20000)) << target;
  }
  // Depth-first search through siblings and their children for the first terminal cell with this
  // link. The href is compared as written in the page, so a relative link is looked up as
  // "second.html", not by its full address. Returns null if nothing matches.
  static wxHtmlCell* FindLink(wxHtmlCell* cell, const wxString& href) {
    for (; cell; cell = cell->GetNext()) {
      if (cell->IsTerminalCell() && cell->GetLink() && cell->GetLink()->GetHref() == href) return cell;
      if (wxHtmlCell* inner = FindLink(cell->GetFirstChild(), href)) return inner;
    }
    return nullptr;
  }
  // Clicks the link with this href as a user would, with the pointer.
  void Click(const wxString& href) {
    if (wxHtmlCell* c = FindLink(ad->GetInternalRepresentation(), href)) {
      // Aims at the middle of the cell in page coordinates: a 30 x 16 cell at (10, 4) is clicked
      // at (25, 12). The next steps turn that into window and then screen coordinates, allowing
      // for scrolling.
      wxPoint at = c->GetAbsPos() + wxPoint(c->GetWidth() / 2, c->GetHeight() / 2);
      wxUIActionSimulator sim;
      sim.MouseMove(ad->ClientToScreen(ad->CalcScrolledPosition(at)));
      // The panel must handle the pointer's arrival before the button goes down, and the click
      // itself before the caller looks at the result.
      PumpFor(50);
      sim.MouseClick();
      PumpFor(50);
    } else {
      ADD_FAILURE() << "no link to " << href;
    }
  }
  // Whether some pixel of the panel has exactly this colour, as drawn on screen.
  bool Shows(const wxColour& colour) {
    // Paints what is still pending, so the pixels read below belong to the current page.
    ad->Update();
    const wxSize size = ad->GetClientSize();
    wxBitmap bmp(size);
    {
      // The inner scope ends the memory DC's hold on the bitmap before the bitmap is converted to
      // an image.
      wxMemoryDC mem(bmp);
      wxClientDC screen(ad);
      mem.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    }
    const wxImage img = bmp.ConvertToImage();
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x)
        if (img.GetRed(x, y) == colour.Red() && img.GetGreen(x, y) == colour.Green() &&
            img.GetBlue(x, y) == colour.Blue())
          return true;
    return false;
  }
};

TEST_F(AdPanel, OnlyLowerCaseHttpLinksGoToTheBrowserAndOthersAreFollowedInThePanel) {
  const std::string base = server.Url("");
  const std::string local = testing::TempDir() + "ad_local.html";
  // The temporary stream closes at the end of this statement, so the file is complete before any
  // link to it is clicked.
  std::ofstream(local) << Page("Local", "private");
  const std::string http = base + "/ads/landing.html", upper = "HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/ads/upper.html",
                    secure = "https://127.0.0.1:" + std::to_string(server.Port()) + "/ads/secure.html", file = "file://" + local;
  // The relative link resolves against the page's own directory, giving /ads/second.html. All five
  // links stand on one page, and each case clicks one of them.
  server.Serve("/ads/ad.php?version=1",
               {Page("Ad", "<a href=\"" + http + "\">buy</a> <a href=\"second.html\">more</a> <a href=\"" + upper +
                               "\">upper</a> <a href=\"" + secure + "\">safe</a> <a href=\"" + file + "\">local</a>")});
  server.Serve("/ads/landing.html", {Page("Landing", "")});
  server.Serve("/ads/second.html", {Page("Second", "")});
  server.Serve("/ads/upper.html", {Page("Upper", "")});

  struct Case {
    std::string href;
    bool browser;         // handed to the browser launch
    const char* request;  // what the server then sees, or nullptr for nothing
    wxString title;       // page shown afterwards
  } cases[] = {
      {http, true, nullptr, "Ad"},
      {"second.html", false, "GET /ads/second.html", "Second"},
      {upper, false, "GET /ads/upper.html", "Upper"},
      // Our server speaks no TLS: the handshake shows the panel tried, and failed.
      {secure, false, "TLS", AdWindow::kFallbackTitle},
      {file, false, nullptr, "Ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.href);
    // Each case starts from the advertisement again, because the one before may have left another
    // page or the built-in one in the panel.
    LoadAndWait("/ads/ad.php?version=1", "Ad");
    launched.clear();
    // Taken just before the click, so that growth beyond it shows a new request and the last entry
    // can be compared with the expected one.
    const size_t before = server.Requests().size();
    Click(wxString::FromUTF8(c.href));
    if (c.request) {
      ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() > before; }, 10000));
      EXPECT_EQ(server.Requests().back(), c.request);
      EXPECT_TRUE(PumpUntil([&] { return Title() == c.title; }, 20000)) << Title();
    } else {
      PumpFor(300);  // room for a wrongly started load to show up
      EXPECT_EQ(server.Requests().size(), before);
      EXPECT_EQ(Title(), c.title);
      EXPECT_EQ(ad->GetOpenedPage(), wxString::FromUTF8(server.Url("/ads/ad.php?version=1")));
    }
    // Checked for both outcomes: a browser link must be handed over once with its href unchanged,
    // and a link followed or ignored by the panel must launch nothing.
    EXPECT_EQ(launched, c.browser ? std::vector<wxString>{wxString::FromUTF8(c.href)} : std::vector<wxString>{});
  }
  std::remove(local.c_str());
}

TEST_F(AdPanel, LoadsOnlyWebAddresses) {
  // A 404 brings up the built-in page first, giving a known title and a settled connection count
  // to compare with after the refusals.
  LoadAndWait("/nothing-here", AdWindow::kFallbackTitle);
  const int before = server.Connections();
  // The second entry shows that an upper-case scheme does not get a local file past the check. The
  // last has no scheme and no page to resolve it against.
  for (const char* refused : {"file:///etc/hostname", "FILE:///etc/hostname", "memory:ad.html", "javascript:go()",
                              "ftp://127.0.0.1/", "", "relative-without-a-base.html"})
    EXPECT_FALSE(ad->LoadPage(refused)) << refused;
  PumpFor(200);
  EXPECT_EQ(server.Connections(), before);
  EXPECT_EQ(Title(), AdWindow::kFallbackTitle);
}

TEST_F(AdPanel, ImagesComeFromTheServerResolvedAgainstThePageAndNeverFromLocalFiles) {
  const std::string localpng = testing::TempDir() + "ad_local.png";
  {
    std::string blue = Png(30, 20, 0, 0, 255);
    std::ofstream(localpng, std::ios::binary).write(blue.data(), std::streamsize(blue.size()));
  }
  // One image per rule: a path from the server's root, a path relative to the page (becoming
  // /ads/img/green.png), a local file, a missing image and one a single pixel too wide. Each image
  // that exists has its own colour, so the screen tells which were drawn.
  server.Serve("/ads/pics.html",
               {Page("Pics", "<img src=\"/ads/red.png\"><img src=\"img/green.png\"><img src=\"file://" + localpng +
                                 "\"><img src=\"/ads/missing.png\"><img src=\"/ads/huge.png\">")});
  server.Serve("/ads/red.png", {Png(30, 20, 255, 0, 0), "image/png"});
  server.Serve("/ads/img/green.png", {Png(30, 20, 0, 255, 0), "image/png"});
  // Small to send, too large to decode on the GUI thread.
  server.Serve("/ads/huge.png", {Png(AdWindow::kMaxImageSide + 1, 8, 255, 255, 0), "image/png"});
  LoadAndWait("/ads/pics.html", "Pics");
  ASSERT_TRUE(PumpUntil([&] { return Shows(*wxRED) && Shows(wxColour(0, 255, 0)); }, 20000));
  EXPECT_FALSE(Shows(*wxBLUE));
  EXPECT_FALSE(Shows(wxColour(255, 255, 0)));
  auto requests = server.Requests();
  // The page is requested first, but its images may arrive in any order, so only the entries after
  // the first are sorted. The missing and oversized images are still expected here: they are asked
  // for, just not drawn.
  std::sort(requests.begin() + 1, requests.end());
  EXPECT_EQ(requests, (std::vector<std::string>{"GET /ads/pics.html", "GET /ads/huge.png", "GET /ads/img/green.png",
                                                "GET /ads/missing.png", "GET /ads/red.png"}));
  std::remove(localpng.c_str());
}

TEST_F(AdPanel, APageLargerThanTheLimitIsNotShown) {
  // Page() adds 54 characters of markup plus the title, so this page is 57 bytes over the limit,
  // while "Fits" ends up 42 bytes under it (100 less, 58 added).
  server.Serve("/big.html", {Page("Big", std::string(AdWindow::kMaxPageBytes, 'x'))});
  server.Serve("/fits.html", {Page("Fits", std::string(AdWindow::kMaxPageBytes - 100, 'x'))});
  LoadAndWait("/fits.html", "Fits");
  LoadAndWait("/big.html", AdWindow::kFallbackTitle);
}

TEST_F(AdPanel, ALateAnswerToAnEarlierLoadDoesNotReplaceTheLaterPage) {
  // The last two values are hang = false and gated = true: the server takes the request but holds
  // the answer until Open().
  server.Serve("/slow.html", {Page("Slow", ""), "text/html", 200, false, true});
  server.Serve("/fast.html", {Page("Fast", "")});
  ASSERT_TRUE(ad->LoadPage(server.Url("/slow.html")));
  // Makes sure the slow load has reached the server before the fast one begins; otherwise there
  // would be no earlier answer to arrive late.
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 1; }));
  LoadAndWait("/fast.html", "Fast");
  server.Open();
  // Both sockets are closed by now, so the slow answer has left the server and only its handling
  // by the panel remains to be waited for.
  ASSERT_TRUE(PumpUntil([&] { return server.Answered() == 2; }));
  PumpFor(300);  // room for the slow page to arrive
  EXPECT_EQ(Title(), "Fast");
}

TEST_F(AdPanel, IsDestroyedAtOnceWhileAFetchHangs) {
  server.Serve("/hang", {"", "text/html", 200, true});
  ASSERT_TRUE(ad->LoadPage(server.Url("/hang")));
  ASSERT_TRUE(PumpUntil([&] { return server.Connections() == 1; }));
  const auto start = Clock::now();
  // A child window is deleted within this call, unlike a frame, so the time measured covers the
  // whole teardown. It is reported, not asserted. The fixture's destructor afterwards touches only
  // the host frame.
  ad->Destroy();
  const double took = Seconds(Clock::now() - start);
  RecordProperty("destroy_seconds", std::to_string(took));
  std::printf("[ figure ] destroying the panel during a hanging fetch took %.6f s\n", took);
  PumpFor(200);  // nothing may call back into the destroyed panel
}

// Counts 10 ms timer ticks; the longest gap between two ticks is the longest
// time the GUI thread was kept from its events.
struct Heartbeat : wxTimer {
  // Starts at construction, so a delay before the first tick counts as a gap too.
  Clock::time_point last = Clock::now();
  Clock::duration worst{};
  int ticks = 0;
  Heartbeat() { Start(10); }
  // Runs from the event loop, so a blocked GUI thread delays it. Ticks at 10, 20 and 95 ms give a
  // worst gap of 75 ms; an undisturbed run stays near 10 ms.
  void Notify() override {
    const auto now = Clock::now();
    worst = std::max(worst, now - last);
    last = now;
    ++ticks;
  }
};

// The main window's page cannot be had: the window keeps handling datagrams while
// the fetch is under way, and the built-in page appears when it gives up.
TEST(AdInMainWindow, StaysResponsiveAndShowsTheBuiltInPageWhenTheServerFails) {
  TestHttpServer hanging;
  hanging.Serve("/ads/ad.php?version=1", {"", "text/html", 200, true});
  RefusingPort refusing;
  struct Case {
    const char* name;
    std::string url;
    bool hangs;
  } cases[] = {{"no server listening", refusing.Url("/ads/ad.php?version=1"), false},
               {"server accepts and never answers", hanging.Url("/ads/ad.php?version=1"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the window exists, so its own first request is redirected as well as the LoadAd
    // call below. The address asked for is ignored.
    AdWindow::testadurl = [&](const wxString&) { return wxString::FromUTF8(c.url); };
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    AdWindow* ad = frame->AdFrame;
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle);  // the program's own request, if this is the run's first window
    Heartbeat beat;
    const auto start = Clock::now();
    ad->LoadAd("http://localhost/ads/ad.php?version=1");
    const double call = Seconds(Clock::now() - start);
    if (c.hangs) {
      // At least one, not exactly one: the idle event above may have started a fetch of its own.
      ASSERT_TRUE(PumpUntil([&] { return hanging.Connections() >= 1; }));
    }

    UdpPeer peer;
    peer.SendSession(frame->BoundPort(), 0, Head(P_REMOVED_USER));  // a room head, unknown on session 0
    ASSERT_TRUE(PumpUntil([&] {
      return frame->OutText->GetValue().Contains("Error: Unknown packet recieved from 127.0.0.1 5 15");
    }));
    // Only the hanging server guarantees that the fetch is still open here; a refused connection
    // may already have brought up the built-in page.
    if (c.hangs) {
      EXPECT_NE(ad->GetOpenedPageTitle(), AdWindow::kFallbackTitle) << "datagram handled while waiting";
    }

    ASSERT_TRUE(PumpUntil([&] { return ad->GetOpenedPageTitle() == AdWindow::kFallbackTitle; }, 30000));
    const double total = Seconds(Clock::now() - start);
    RecordProperty(std::string(c.hangs ? "hang" : "refused") + "_worst_gap_ms",
                   std::to_string(Seconds(beat.worst) * 1000));
    std::printf("[ figure ] %s: LoadAd returned in %.6f s; built-in page after %.3f s; %d ticks of 10 ms, "
                "longest gap between ticks %.1f ms\n",
                c.name, call, total, beat.ticks, Seconds(beat.worst) * 1000);
    frame->Destroy();
    PumpUntil([&] { return !wxTopLevelWindows.Find(frame); });
  }
  // The hook is static and its lambda refers to this test's locals, so it must not outlive them.
  AdWindow::testadurl = nullptr;
}

}  // namespace
