/*
 * Prints each engine report as one line of standard output through PrintLine, and keeps an
 * out-of-date report in a flag that outlasts the call.
 */
#include "node/reports.h"

#include "engine/roomside.h"
#include "node/output.h"

namespace {
wxString RoomPrefix(const RoomSide& room) { return wxS("[") + room.room->name + wxS("] "); }
}  // namespace

void NodeReports::OnLog(const wxString& line) { PrintLine(line); }

void NodeReports::OnOutOfDate(const wxString& text) {
  outofdate = true;
  PrintLine(wxS("Error: ") + text);
}

void NodeReports::OnRoomLog(RoomSide& room, const wxString& line) { PrintLine(RoomPrefix(room) + line); }

void NodeReports::OnChatLine(RoomSide& room, const wxString& line) { PrintLine(RoomPrefix(room) + line); }
