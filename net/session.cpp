// Session binding and ending.
#include "net/session.h"

#include "net/wire.h"

void SessionHandler::OnPacket(Packet&, Session&) {}

void Session::SetSessionHandler(SessionHandler* h) {
  h->sessions.push_back(this);
  handler = h;
}

void Session::End() {
  if (user && transport) wire::Compose(P_END_SESSION).Send(*transport, *user);
  Retire();
}

void Session::Retire() {
  trash = true;
  Unbind();
}

void Session::Unbind() {
  if (handler) handler->sessions.remove(this);
  handler = nullptr;
}
