// The main window's network buttons: Connect, rename and the announced listening port.
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"

namespace {

// A port typed by the user: decimal digits only, 1 to 65535; 0 when it is not one.
uint16_t ParsePort(const wxString& typed) {
  wxString text = typed;
  text.Trim(true).Trim(false);
  if (text.empty() || text.length() > 5 || !text.IsNumber() || text.StartsWith(wxS("-")) ||
      text.StartsWith(wxS("+")))
    return 0;
  unsigned long value = 0;
  if (!text.ToULong(&value) || value == 0 || value > 65535) return 0;
  return static_cast<uint16_t>(value);
}

// A second request while the first still waits for its answer would make a second
// link to the same peer if both were accepted.
bool JoinUnderWay(ParlivoxFrm& f) {
  if (f.pendingjoins.empty()) return false;
  f.NotifyUser(wxS("Notification: Still waiting for the answer to the last Connect; nothing new is sent."));
  return true;
}

// Starts the join once the host is a dotted address.
void ConnectTo(ParlivoxFrm& f, const wxString& dotted, uint16_t port) {
  // A look-up may finish after another join was already accepted.
  if (f.connected) {
    f.NotifyUser(wxS("Notification: Already connected..."));
    return;
  }
  if (JoinUnderWay(f)) return;
  wxIPV4address address;
  SetAddress(address, dotted, port);
  f.typedaddress = address;
  f.JoinNetwork(address);
  f.NotifyUser(wxS("Notification: Attempting to connect to remote user..."));
}

}  // namespace

void ParlivoxFrm::WxButton1Click1(wxCommandEvent&) {
  if (connected) {
    NotifyUser(wxS("Notification: Already connected..."));
    return;
  }
  if (JoinUnderWay(*this)) return;
  me->name = UserNameBox->GetValue();
  if (!me->socket) {
    NotifyUser(wxS("Error: No network socket is open, so there is nothing to connect with."));
    return;
  }
  uint16_t port = ParsePort(WxEdit3->GetValue());
  if (!port) {
    NotifyUser(wxS("Error: The remote port must be a number from 1 to 65535."));
    return;
  }
  wxString host = WxEdit1->GetValue();
  host.Trim(true).Trim(false);
  if (host.empty()) {
    NotifyUser(wxS("Error: Type the remote host's name or address first."));
    return;
  }
  if (IsDottedIPv4(host)) {
    ConnectTo(*this, host, port);
    return;
  }
  std::string name = host.utf8_string();
  lookups.Start(name, [this, name, port](const std::string& dotted) {
    if (IsBeingDeleted()) return;
    if (dotted.empty()) {
      NotifyUser(wxS("Error: Cannot find the host ") + wxString::FromUTF8(name) + wxS("."));
      return;
    }
    ConnectTo(*this, wxString::FromUTF8(dotted), port);
  });
}

void ParlivoxFrm::UpdateNameButtonClick(wxCommandEvent&) { me->name = UserNameBox->GetValue(); }

// Only the announced port changes: the socket stays where it was bound. No
// listener is opened for it, since nothing would ever be accepted there.
void ParlivoxFrm::UpdateClick(wxCommandEvent&) {
  uint16_t port = ParsePort(WxEdit2->GetValue());
  if (!port) {
    NotifyUser(wxS("Error: The listening port must be a number from 1 to 65535."));
    return;
  }
  me->listeningport = port;
}
