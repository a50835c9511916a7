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
#include "net/wire.h"
#include "ui/roomwindow.h"

// Outside the anonymous namespace: the application macro defines wxGetApp() for it,
// which would otherwise be an unused function of this file alone.
class FuzzApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

namespace {
ParlivoxFrm* frame = nullptr;
wxIPV4address from;
unsigned inputs = 0;

void Quiet(const wxString&, int, const wxString&, const wxString&, const wxString&) {}
}  // namespace

wxIMPLEMENT_APP_NO_MAIN(FuzzApp);

namespace {

// A fresh main window with three peer links and a room window with two room
// sessions, all from the fuzzing "peer".
// A message that decodes must encode to bytes that decode to the same message: the
// layouts are read and written in one place each, and must agree.
void CheckRoundTrip(wire::Protocol protocol, const unsigned char* message, unsigned n) {
  Packet in;
  unsigned char datagram[1000] = {0, 0};
  std::memcpy(datagram + 2, message, n);
  in.Load(datagram, n + 2);
  wire::Message first;
  if (!wire::Decode(protocol, in, first)) return;
  Packet encoded = wire::Encode(first);
  if (!encoded.Ok()) __builtin_trap();
  std::string once = encoded.Datagram(0);
  Packet again;
  again.Load(once.data(), static_cast<unsigned>(once.size()));
  wire::Message second;
  if (!wire::Decode(protocol, again, second)) __builtin_trap();
  if (wire::Encode(second).Datagram(0) != once) __builtin_trap();
}

void MakeWindows() {
  frame = new ParlivoxFrm(nullptr);
  // Numbers from a seed: an input found once picks the same session when run again.
  frame->sessions.SetRandomSource(std::make_unique<SeededRandom>(1));
  // A few established peer links from the fuzzing "peer".
  for (int i = 0; i < 3; ++i) frame->NewSession(std::make_shared<User>(), from);
  // And a room window with a room session from it, without sound devices.
  RoomWindow::sounddevices = Audio::Devices::None;
  auto room = std::make_shared<Room>();
  room->name = "Fuzz";
  auto* window = new RoomWindow(room, frame, 107, "Untitled1", wxDefaultPosition, wxDefaultSize,
                                wxDEFAULT_FRAME_STYLE);
  window->side->connected = true;
  frame->currentrooms.push_back(window->side);
  for (int i = 0; i < 2; ++i) frame->NewSession(std::make_shared<User>(), from)->SetSessionHandler(window->side);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  wxSetAssertHandler(Quiet);
  if (!wxEntryStart(*argc, *argv)) return 1;
  wxTheApp->CallOnInit();
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxLog::SetLogLevel(wxLOG_Error);
  from.Hostname("127.0.0.1");
  from.Service(4000);
  MakeWindows();
  return 0;
}

// First input byte picks the session: below 128 session 0, otherwise one of the table
// in the order of their numbers (three peer links, two room sessions, and whatever the
// inputs made); the rest is the message: head and fields.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 999) return 0;
  unsigned pick = data[0];
  unsigned n = 0;
  if (pick >= 128 && frame->sessions.Count()) {
    size_t k = (pick - 128) % frame->sessions.Count();
    frame->sessions.ForEach([&](const Session& s) {
      if (k-- == 0) n = s.number;
    });
  }
  unsigned char datagram[1000];
  datagram[0] = static_cast<unsigned char>(n);
  datagram[1] = static_cast<unsigned char>(n >> 8);
  std::memcpy(datagram + 2, data + 1, size - 1);
  CheckRoundTrip(wire::Protocol::Network, data + 1, static_cast<unsigned>(size - 1));
  CheckRoundTrip(wire::Protocol::Room, data + 1, static_cast<unsigned>(size - 1));
  Packet packet;
  packet.Load(datagram, static_cast<unsigned>(size + 1));
  frame->Dispatch(packet, from);
  // Inputs pile up peers, sessions and log lines; start over now and then so that
  // later inputs run at the speed of the first ones.
  if (++inputs % 4000 == 0) {
    frame->Close(true);  // the user's way out: room windows close first
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    MakeWindows();
  }
  return 0;
}
