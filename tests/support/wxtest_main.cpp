// GoogleTest main for toolkit tests: a live event loop, asserts as test failures,
// log messages on stderr, and never a modal box that would hang a headless run.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/toplevel.h>

#include "support/asserts.h"
#include "support/pump.h"

namespace {
class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

void AssertToGTest(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  if (IsKnownLayoutAssert(cond)) return;
  ADD_FAILURE_AT(file.utf8_str(), line) << "wx assert in " << func << ": " << cond << " -- " << msg;
}
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(TestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wxSetAssertHandler(AssertToGTest);
  if (!wxEntryStart(argc, argv)) return 2;
  if (!wxTheApp->CallOnInit()) return 3;
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Info);  // no debug chatter
  int rc;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    rc = RUN_ALL_TESTS();
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    PumpFor(50);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return rc;
}
