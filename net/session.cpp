// Session binding and ending.
#include "net/session.h"

#include "net/heads.h"
#include "net/packet.h"

void SessionHandler::OnPacket(Packet&, Session&) {}

void Session::SetSessionHandler(SessionHandler* h) {
  h->sessions.push_back(this);
  handler = h;
}

void Session::End() {
  Packet packet;
  packet.WriteHead(P_END_SESSION);
  if (user) packet.Send(*user);
  trash = true;
}
