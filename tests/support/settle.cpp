// Markers that prove a window has handled what a socket sent before them.
#include "support/settle.h"

#include <wx/textctrl.h>

#include "support/bytes.h"
#include "support/pump.h"

::testing::AssertionResult Settle(UdpPeer& from, uint16_t port, uint16_t session, const std::string& marker,
                                  const std::function<bool()>& handled) {
  from.SendSession(port, session, marker);
  // No limit is passed, so PumpUntil's default of 3000 ms applies.
  if (PumpUntil(handled)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the marker " << ToHex(marker) << " on session " << session
                                       << " was never handled";
}

::testing::AssertionResult SettleOnSessionZero(UdpPeer& from, uint16_t port, wxTextCtrl& log, unsigned char head) {
  // The head appears in decimal, so head 254 is awaited as "254 15" at the end of the line.
  const std::string line = "Error: Unknown packet recieved from 127.0.0.1 " + std::to_string(head) + " 15\n";
  // Reads the control anew on each call, since the log grows while the loop runs.
  auto text = [&] { return log.GetValue().utf8_string(); };
  auto settled = Settle(from, port, 0, Head(head), [&] { return text().find(line) != std::string::npos; });
  if (!settled) return settled;
  std::string rest = text();
  // The find cannot miss, because the wait above succeeded on this same line. Only its first
  // occurrence goes; the other log text stays for the test to compare.
  rest.erase(rest.find(line), line.size());
  log.SetValue(wxString::FromUTF8(rest));
  return settled;
}
