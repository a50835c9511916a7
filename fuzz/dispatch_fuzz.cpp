// Feeds arbitrary datagrams to a real main window's dispatch: on session 0, on
// established peer links and on room sessions. Nothing may crash or overrun.
#include <cstdint>
#include <cstring>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "net/packet.h"

namespace {
class FuzzApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

ParlivoxFrm* frame = nullptr;
wxIPV4address from;
unsigned inputs = 0;

void Quiet(const wxString&, int, const wxString&, const wxString&, const wxString&) {}
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FuzzApp);

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  wxSetAssertHandler(Quiet);
  if (!wxEntryStart(*argc, *argv)) return 1;
  wxTheApp->CallOnInit();
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Error);
  frame = new ParlivoxFrm(nullptr);
  from.Hostname("127.0.0.1");
  from.Service(4000);
  // A few established peer links from the fuzzing "peer".
  for (int i = 0; i < 3; ++i) frame->NewSession(std::make_shared<User>(), from);
  return 0;
}

// First input byte picks the session (0 or a live one, or whatever the table holds),
// the rest is the message: head and fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 999) return 0;
  unsigned pick = data[0];
  unsigned n = pick < 128 ? 0 : (pick - 128) % frame->sessions.size();
  unsigned char datagram[1000];
  datagram[0] = static_cast<unsigned char>(n);
  datagram[1] = static_cast<unsigned char>(n >> 8);
  std::memcpy(datagram + 2, data + 1, size - 1);
  Packet packet;
  packet.Load(datagram, static_cast<unsigned>(size + 1));
  frame->Dispatch(packet, from);
  if (++inputs % 2000 == 0) {
    frame->OutText->Clear();
    wxTheApp->ProcessPendingEvents();
  }
  return 0;
}
