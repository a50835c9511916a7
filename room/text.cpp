// Text chat: sending the typed line to the room and showing it at once.
#include <wx/textctrl.h>

#include "net/trace.h"
#include "room/wire.h"
#include "ui/roomwindow.h"

void RoomWindow::ButtonSendTextClick(wxCommandEvent&) {
  wxString typed = InText->GetValue();
  if (typed.empty()) return;
  wxString line = me->name + wxS(": ") + typed;
  Packet message = wire::Compose(P_TEXT, wire::Text{line});
  if (!message.Ok()) {
    // One line is one datagram; the typed text stays in the box to be shortened.
    NotifyUser(wxS("Error: The line is too long to send: at most 497 characters fit, your name and \": \" "
                   "included."));
    return;
  }
  InText->SetValue(wxS(""));
  SendToLinks(message, nullptr);
  ShowLine(line);
  if (parlivox::Tracing()) TraceText(wxS("text typed"), line, nullptr);
}

void RoomWindow::InTextEnter(wxCommandEvent& event) { ButtonSendTextClick(event); }

void RoomWindow::TraceText(const wxString& what, const wxString& line, const User* except) const {
  wxString to;
  for (const UserPtr& peer : me->directpeers)
    if (peer.get() != except) to += wxS(" ") + peer->name;
  parlivox::TraceLine(me->name + wxS("/room"), what + wxS(": ") + line + wxS(" -> [") + to + wxS(" ]"));
}
