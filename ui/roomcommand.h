// Room command events: how the secondary windows hand a room to the main window.
#pragma once

#include <memory>
#include <wx/event.h>

#include "net/room.h"

// The room list's "Update" asks the main window to ask the network for its listing
// again (an answer may have been lost). Not a room command: it carries nothing.
wxDECLARE_EVENT(EVT_ROOMLIST_WANTED, wxCommandEvent);

// Rooms travel in a room command event as a heap RoomPtr that the handler takes over,
// so a room that leaves the directory while the event waits is still whole.
inline void PutRoom(wxCommandEvent& event, RoomPtr room) { event.SetClientData(new RoomPtr(std::move(room))); }

// Takes the room out of the event (null when it carries none); the event no longer
// holds anything afterwards.
inline RoomPtr TakeRoom(wxCommandEvent& event) {
  std::unique_ptr<RoomPtr> ticket(static_cast<RoomPtr*>(event.GetClientData()));
  event.SetClientData(nullptr);
  return ticket ? *ticket : nullptr;
}
