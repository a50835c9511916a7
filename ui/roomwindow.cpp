// Room window.
#include "ui/roomwindow.h"

void RoomWindow::OnClose(wxCloseEvent&) { Destroy(); }
void RoomWindow::OnPacket(Packet&, Session&) {}
void RoomWindow::NotifyUser(const wxString&) {}
