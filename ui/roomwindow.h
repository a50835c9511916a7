// A room window: the room's log, member list and input line, and the handler of
// the room's sessions.
#pragma once

#include <list>
#include <wx/frame.h>

#include "net/room.h"
#include "net/session.h"
#include "net/user.h"

class RoomWindow : public wxFrame, public SessionHandler {
 public:
  UserPtr me;
  RoomPtr room;
  bool connected = false;
  bool speaking = false;

  void OnClose(wxCloseEvent& event);
  void OnPacket(Packet& packet, Session& session) override;
  void NotifyUser(const wxString& text);
};
