// The main window fetches its advertisement once, on its first idle event, and shows it edge to edge.
#include <gtest/gtest.h>

#include <cstring>
#include <wx/html/htmlcell.h>

#include "app/ParlivoxFrm.h"
#include "httpserver.h"
#include "net/constants.h"
#include "support/pump.h"
#include "ui/adwindow.h"

namespace {

// Far larger than the 240 x 90 panel, text first so its first word marks the page's corner.
const char* const kBigPage =
    "<html><head><title>Ad one</title></head><body>"
    "Corner<table width=\"900\" bgcolor=\"#3366cc\"><tr><td>wide<br>and<br>very<br>very<br>very<br>tall</td></tr></table>"
    "</body></html>";

TEST(AdStartup, FirstIdleEventFetchesTheAdOnceAndShowsItEdgeToEdge) {
  TestHttpServer server;
  server.Serve("/ads/ad.php?version=1", {kBigPage});
  const std::string host = std::string("http://") + parlivox::kAdHost;
  std::vector<wxString> asked;
  AdWindow::testadurl = [&](const wxString& url) {
    asked.push_back(url);
    return wxString::FromUTF8(server.Url(url.utf8_string().substr(host.size())));
  };

  auto* frame = new ParlivoxFrm(nullptr);
  frame->Show();
  AdWindow* ad = frame->AdFrame;
  EXPECT_TRUE(asked.empty()) << "nothing is loaded at construction";
  wxIdleEvent idle;
  frame->ProcessWindowEvent(idle);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], wxString::FromUTF8(host + "/ads/ad.php?version=1"));

  ASSERT_TRUE(PumpUntil([&] { return ad->GetOpenedPageTitle() == "Ad one"; }, 20000));
  for (int i = 0; i < 5; ++i) frame->ProcessWindowEvent(idle);
  PumpFor(100);
  EXPECT_EQ(asked.size(), 1u) << "later idle events load nothing";
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /ads/ad.php?version=1"});
  EXPECT_EQ(ad->GetOpenedPage(), wxString::FromUTF8(server.Url("/ads/ad.php?version=1")));

  // The page overflows the panel both ways, yet no scroll bar appears.
  EXPECT_EQ(ad->GetClientSize(), wxSize(240, 90));
  EXPECT_GT(ad->GetInternalRepresentation()->GetWidth(), 240);
  EXPECT_GT(ad->GetInternalRepresentation()->GetHeight(), 90);
  EXPECT_FALSE(ad->HasScrollbar(wxVERTICAL));
  EXPECT_FALSE(ad->HasScrollbar(wxHORIZONTAL));
  // No margin: the first word sits in the panel's very corner.
  wxHtmlCell* first = ad->GetInternalRepresentation()->GetFirstTerminal();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetAbsPos().x, 0);

  frame->Destroy();
  PumpUntil([&] { return !wxTopLevelWindows.Find(frame); });
  AdWindow::testadurl = nullptr;
}

}  // namespace
