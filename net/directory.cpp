// The room directory: making, announcing, listing, withdrawing and joining rooms,
// with the accept, redirect and contact steps of a room join.
#include <cstdlib>

#include "app/ParlivoxFrm.h"
#include "net/heads.h"
#include "net/packet.h"
#include "ui/roomwindow.h"

namespace {
wxString Num(unsigned long v) { return wxString::Format(wxS("%lu"), v); }
}  // namespace

bool ParlivoxFrm::MakeRoom(Room* room) {
  room->userid = me->id;
  if (me->noconfig) {
    if (!me->daddy) {
      NotifyUser(wxS("Cannot make a room when not part of a network and using default or no configuration."));
      return false;
    }
    NotifyUser(wxS("Notification: Making room in no configuration mode."));
    room->host = me->daddy->host;
    room->port = me->daddy->listeningport;
  } else {
    NotifyUser(wxS("Notification: Making room in configured mode."));
    room->host = me->host;
    room->port = me->listeningport;
  }
  Packet packet;
  packet.WriteHead(P_ROOM_INFO);
  room->Write(packet);
  packet.SendToAll(me->directpeers);
  return true;
}

void ParlivoxFrm::JoinRoom(const wxIPV4address& address, RoomWindow* window) {
  AbandonJoin(window);
  joiningroom = window;
  auto user = std::make_shared<User>();
  Session* s = NewSession(user, address);
  if (!s) return;
  s->roomjoin = true;
  if (!HasAddress(address)) NotifyUser(wxS("Error: The room's host cannot be reached (no usable address)."));
  Packet packet;
  packet.WriteHead(PREQ_JOIN_ROOM);
  packet.Write16(s->number);
  window->room->Write(packet);
  packet.Send(*user);
  NotifyUser(wxS("Notification: Joining room. (ID:") + Num(window->room->id) + wxS(")"));
}

void ParlivoxFrm::AbandonJoin(RoomWindow* replacement) {
  RoomWindow* old = joiningroom;
  if (!old || old == replacement) return;
  for (RoomWindow* w : currentrooms)
    if (w == old) return;  // a member rejoining keeps its window
  // A hidden window whose join was given up would keep its sound device, timer
  // and sessions for the rest of the run: close it for good.
  joiningroom = nullptr;
  old->Close(true);
}

void ParlivoxFrm::WithdrawRoom(RoomWindow* window) {
  NotifyUser(wxS("Removing the room."));
  rooms.RemoveRoom(window->room->id);
  Packet packet;
  packet.WriteHead(P_ROOM_REMOVED);
  packet.Write32(window->room->id);
  packet.SendToAll(me->directpeers);
}

RoomPtr ParlivoxFrm::ShareRoom(Room* room) {
  for (const RoomPtr& r : rooms.rooms)
    if (r.get() == room) return r;
  for (RoomWindow* w : currentrooms)
    if (w->room.get() == room) return w->room;
  return nullptr;
}

void ParlivoxFrm::OnRoomInfo(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  auto announced = std::make_shared<Room>(packet);
  if (!packet.Ok()) return;
  RoomPtr entry = rooms.Find(announced->id);
  RoomWindow* window = nullptr;
  for (RoomWindow* w : currentrooms)
    if (w->room->id == announced->id) {
      window = w;
      break;
    }
  if (entry) {
    entry->userid = announced->userid;
    entry->host = announced->host;
    entry->port = announced->port;
    NotifyUser(wxS("Updating room info"));
  }
  if (window) {
    // The window normally shares the directory's record; if it holds its own,
    // it must see the new owner and address all the same.
    if (window->room != entry) {
      window->room->userid = announced->userid;
      window->room->host = announced->host;
      window->room->port = announced->port;
    }
    window->OnOwnershipChange();
  }
  if (!entry) rooms.AddRoom(window ? window->room : announced);
  packet.SendToAll(me->directpeers, user.get());
}

void ParlivoxFrm::OnRoomRemoved(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  uint32_t id = packet.Read32();
  if (!packet.Ok()) return;
  rooms.RemoveRoom(id);
  packet.SendToAll(me->directpeers, user.get());
}

void ParlivoxFrm::OnRoomListRequest(Packet&, Session*, const UserPtr& user, const wxIPV4address&) {
  NotifyUser(wxS("Notification: Sending room listing..."));
  for (const RoomPtr& r : rooms.rooms) {
    Packet info;
    info.WriteHead(P_ROOM_INFO);
    r->Write(info);
    info.Send(*user);
  }
}

void ParlivoxFrm::RedirectRoomJoiner(const UserPtr& joiner, User& member) {
  wxString ip = DottedIP(member.addr);
  Packet redirect;
  redirect.WriteHead(P_ROOM_JOIN_REDIRECT);
  redirect.Write16(member.listeningport);
  redirect.Write(ip);
  redirect.Send(*joiner);
  NotifyUser(wxS("Redirecting him to...\n") + ip + wxS(":") + Num(member.listeningport));
  Packet contact;
  contact.WriteHead(PREQ_CONTACT_USER);
  contact.Write(*joiner);
  contact.Send(member);
}

void ParlivoxFrm::OnJoinRoomRequest(Packet& packet, Session*, const UserPtr& user, const wxIPV4address& from) {
  uint16_t theirs = packet.Read16();
  Room wanted(packet);
  if (!packet.Ok()) return;
  user->session = theirs;
  // The request's own session is never used again; retiring it at once means no
  // datagram can reach its record after the room window has let go of it.
  Session* first = NewSession(user, from);
  if (!first) return;
  first->Retire();

  RoomWindow* window = nullptr;
  for (RoomWindow* w : currentrooms)
    if (w->room->id == wanted.id) window = w;
  if (!window) {
    UserPtr owner = me->FindDirectPeer(wanted.userid);
    if (owner) {
      RedirectRoomJoiner(user, *owner);
    } else {
      NotifyUser(wxS("Notification: Remote user asked for nonexistant room. (ID:") + Num(wanted.id) + wxS(")"));
    }
    return;
  }
  User& inroom = *window->me;
  if (inroom.directpeersnum < inroom.maxdirectpeers) {
    Session* s = NewSession(user, from);
    if (!s) return;
    Packet accepted;
    accepted.WriteHead(P_ROOM_JOIN_ACCEPTED);
    accepted.Write16(s->number);
    accepted.Send(*user);
    s->SetSessionHandler(window);
    Packet seen;
    seen.WriteHead(P_SEEN_ADDRESS);
    seen.Write(DottedIP(from));
    seen.Send(*user);
    return;
  }
  if (inroom.directpeersnum <= 0) return;
  int k = std::rand() % inroom.directpeersnum;
  for (const UserPtr& m : inroom.directpeers)
    if (k-- == 0) {
      RedirectRoomJoiner(user, *m);
      return;
    }
}

void ParlivoxFrm::OnRoomJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  if (!joiningroom) {
    // A join that is already done: a redirect and a contact that follow each other
    // each send a request, and a member may accept both. The member's window then
    // talks on this link too (its P_SEEN_ADDRESS now, its P_END_SESSION when it
    // leaves), which is no business of the network's: let nothing more through.
    if (s->roomjoin) s->Retire();
    return;
  }
  uint16_t theirs = packet.Read16();
  if (!packet.Ok()) return;
  RoomWindow* window = joiningroom;
  user->session = theirs;
  s->SetSessionHandler(window);
  Packet seen;
  seen.WriteHead(P_SEEN_ADDRESS);
  seen.Write(DottedIP(user->addr));
  seen.Send(*user);
  Packet list;
  list.WriteHead(PREQ_ROOM_LIST);
  list.Send(*user);
  window->Show();
  window->connected = true;
  currentrooms.remove(window);
  currentrooms.push_back(window);
  joiningroom = nullptr;
}

void ParlivoxFrm::OnRoomJoinRedirect(Packet& packet, Session* s, const UserPtr&, const wxIPV4address&) {
  if (!joiningroom) return;
  uint16_t port = packet.Read16();
  wxString host = packet.GetString();
  if (!packet.Ok()) return;
  NotifyUser(wxS("Being redirected to...\n") + host + wxS(":") + Num(port));
  // The refusing peer's record is done with: its session is retired so that
  // nothing can reach the record through it again.
  s->Retire();
  s->user.reset();
  NotifyUser(wxS("Notification: Attempting to connect to remote user..."));
  wxIPV4address address;
  SetAddress(address, host, port);
  JoinRoom(address, joiningroom);
}

void ParlivoxFrm::OnContactRequest(Packet& packet, Session*, const UserPtr&, const wxIPV4address&) {
  User joiner;
  packet.Read(joiner);
  if (!packet.Ok()) return;
  joiner.session = 0;
  Packet contact;
  contact.WriteHead(P_CONTACT);
  contact.Send(joiner);
}

void ParlivoxFrm::OnContact(Packet&, Session*, const UserPtr&, const wxIPV4address& from) {
  if (joiningroom) JoinRoom(from, joiningroom);
}
