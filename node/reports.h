// What the engine reports, printed: the node's observer of the network and of its rooms.
#pragma once

#include "engine/observer.h"

class NodeReports : public Observer {
 public:
  void OnLog(const wxString& line) override;
  // The peer we joined runs another version: printed, and no join is tried again.
  void OnOutOfDate(const wxString& text) override;
  // A room's notices and chat lines, after the room's name in brackets.
  void OnRoomLog(RoomSide& room, const wxString& line) override;
  void OnChatLine(RoomSide& room, const wxString& line) override;

  bool outofdate = false;
};
