// The main window's room entry points: make a room, join a room, a room window closed.
#include "app/ParlivoxFrm.h"

void ParlivoxFrm::WxButton2Click(wxCommandEvent&) {}
void ParlivoxFrm::WxButton3Click(wxCommandEvent&) {}
void ParlivoxFrm::MakeRoomEvent(wxCommandEvent&) {}
void ParlivoxFrm::OnJoinRoom(wxCommandEvent&) {}
void ParlivoxFrm::OnRoomClose(wxCommandEvent&) {}
