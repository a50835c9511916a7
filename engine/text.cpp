// Text chat: sending the typed line to the room and showing it at once.
#include "engine/roomside.h"
#include "net/packet.h"
#include "room/wire.h"

bool RoomSide::SendText(const wxString& typed) {
  if (typed.empty() || closing) return false;
  wxString line = me->name + wxS(": ") + typed;
  Packet message = wire::Compose(P_TEXT, wire::Text{line});
  if (!message.Ok()) {
    // One line is one datagram; nothing is sent, and the typed text can be shortened.
    NotifyUser(wxS("Error: The line is too long to send: at most 497 characters fit, your name and \": \" "
                   "included."));
    return false;
  }
  SendToLinks(message, nullptr);
  ShowLine(line);
  return true;
}
