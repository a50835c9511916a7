// The main window's room entry points: make a room, join a room, a room window closed.
#include <memory>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "ui/makeroomdialog.h"
#include "ui/roomcommand.h"
#include "ui/roomswindow.h"
#include "ui/roomwindow.h"

using namespace parlivox;

namespace {
constexpr long kWindowStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxCLOSE_BOX;
}

void ParlivoxFrm::WxButton2Click(wxCommandEvent&) {
  (new MakeRoomDialog(this, ID_MAKEROOM, wxS("Make a Room"), wxDefaultPosition, wxDefaultSize, kWindowStyle))
      ->Show(true);
}

void ParlivoxFrm::WxButton3Click(wxCommandEvent&) {
  (new RoomsWindow(&rooms, this, ID_JOINROOM, wxS("Rooms"), wxDefaultPosition, wxDefaultSize, kWindowStyle))
      ->Show(true);
}

void ParlivoxFrm::MakeRoomEvent(wxCommandEvent& event) {
  RoomPtr room = TakeRoom(event);
  NotifyUser(wxS("Notification: Attempting to create a room..."));
  if (!room || !MakeRoom(room.get())) return;
  rooms.AddRoom(room);
  NotifyUser(wxString::Format(wxS("Notification: Room created. (ID:%u)"), unsigned(room->id)));
  auto* window = new RoomWindow(room, this, ID_ROOMCLOSE, wxS("Untitled1"), wxDefaultPosition, wxDefaultSize,
                                kWindowStyle);
  currentrooms.push_back(window->side);
  // Built in this turn of the event loop, shown in the next: each half is short enough
  // that the voice of the rooms already open goes on without a gap.
  window->CallAfter(&RoomWindow::Joined);
}

void ParlivoxFrm::OnJoinRoom(wxCommandEvent& event) {
  // The room list hands over its own reference, so a room that left the directory
  // meanwhile is still whole here.
  RoomPtr room = TakeRoom(event);
  if (!room) return;
  auto* window = new RoomWindow(room, this, ID_ROOMCLOSE, wxS("Untitled1"), wxDefaultPosition, wxDefaultSize,
                                kWindowStyle);
  NotifyUser(wxS("Attempting to join room: ") + room->host + wxString::Format(wxS("%u"), unsigned(room->port)));
  wxIPV4address address;
  SetAddress(address, room->host, room->port);
  JoinRoom(address, window->side);
}

void ParlivoxFrm::OnRoomListWanted(wxCommandEvent&) { RequestRoomList(); }

void ParlivoxFrm::OnRoomClose(wxCommandEvent& event) {
  auto* window = static_cast<RoomWindow*>(event.GetClientData());
  if (!window || !window->side) return;
  RoomClosed(window->side);
}
