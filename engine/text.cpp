// Text chat: sending the typed line to the room and showing it at once.
#include "engine/roomside.h"
#include "net/packet.h"
#include "net/trace.h"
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
  // Noted as ours, so that a copy a passing circle of links brings back is not shown twice.
  recent.Seen(message.data, message.Size(), RecentMessages::kOwnLink, Now());
  SendToLinks(message, nullptr);
  ShowLine(line);
  if (parlivox::Tracing()) TraceText(wxS("text typed"), line, nullptr);
  return true;
}

void RoomSide::TraceText(const wxString& what, const wxString& line, const User* except) const {
  wxString to;
  for (const UserPtr& peer : me->directpeers)
    if (peer.get() != except) to += wxS(" ") + peer->name;
  parlivox::TraceLine(me->name + wxS("/room"), what + wxS(": ") + line + wxS(" -> [") + to + wxS(" ]"));
}
