// The room directory: making, announcing, listing, withdrawing and joining rooms.
#include "app/ParlivoxFrm.h"
#include "net/heads.h"
#include "net/packet.h"

bool ParlivoxFrm::MakeRoom(Room*) { return false; }
void ParlivoxFrm::JoinRoom(const wxIPV4address&, RoomWindow*) {}
void ParlivoxFrm::WithdrawRoom(RoomWindow*) {}
RoomPtr ParlivoxFrm::ShareRoom(Room*) { return nullptr; }
void ParlivoxFrm::OnContactRequest(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnContact(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnJoinRoomRequest(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRoomJoinAccepted(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRoomJoinRedirect(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRoomInfo(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRoomRemoved(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
void ParlivoxFrm::OnRoomListRequest(Packet&, Session*, const UserPtr&, const wxIPV4address&) {}
