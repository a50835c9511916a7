// Room membership: taking a direct peer, the member list and its control, and leaving a room.
#include <wx/listctrl.h>
#include <wx/timer.h>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/heads.h"
#include "net/packet.h"
#include "ui/roomwindow.h"

namespace {
Packet RecordMessage(unsigned char head, User& user) {
  Packet message;
  message.WriteHead(head);
  message.Write(user);
  return message;
}
}  // namespace

// P_PEER_RECORD: the sender becomes a direct peer; it learns the members and this
// member's links, and the rest of the room learns of it.
void RoomWindow::OnPeerRecord(Packet& packet, const UserPtr& sender) {
  User record;
  packet.Read(record);
  if (!packet.Ok()) return;
  // The sender's own view of itself; its address stays the one its datagrams come
  // from, which is the only one that reaches it through a NAT that maps ports anew.
  sender->id = record.id;
  sender->listeningport = record.listeningport;
  sender->name = record.name;
  sender->host = record.host;
  sender->noconfig = record.noconfig;

  if (!me->FindDirectPeer(sender->id)) {
    ++me->directpeersnum;
    // The first member taken while this window hangs below no one is the one it
    // joined through: its father, which must stand first even when sons stayed on
    // after the old father left.
    bool father = !hasfather && room->userid != me->id;
    if (father) {
      me->directpeers.push_front(sender);
      hasfather = true;
    } else {
      me->directpeers.push_back(sender);
    }
  }
  PublishVoiceLinks();

  for (const UserPtr& member : users) RecordMessage(P_ADDED_USER, *member).Send(*sender);

  for (const UserPtr& peer : me->directpeers) {
    if (peer->id != sender->id) RecordMessage(P_ADDED_PEER, *sender).Send(*peer);
    RecordMessage(P_ADDED_PEER, *peer).Send(*sender);
  }

  Packet added = RecordMessage(P_ADDED_USER, *sender);
  OnAddUser(sender);
  SendToLinks(added, sender.get());
}

void RoomWindow::OnAddUser(UserPtr user) {
  for (const UserPtr& member : users)
    if (member->id == user->id) return;
  users.push_back(user);
  UserList->InsertItem(UserList->GetItemCount(), user->name);
}

void RoomWindow::AddUser(UserPtr user) { OnAddUser(std::move(user)); }

void RoomWindow::OnRemoveUser(unsigned id) {
  for (auto it = users.begin(); it != users.end(); ++it) {
    if ((*it)->id == id) {
      users.erase(it);  // a record held nowhere else is freed here
      RefreshUserList();
      return;
    }
  }
}

void RoomWindow::RemoveUser(unsigned id) { OnRemoveUser(id); }

void RoomWindow::RefreshUserList() {
  UserList->ClearAll();
  for (const UserPtr& member : users) UserList->InsertItem(UserList->GetItemCount(), member->name);
}

// Never vetoed. Also called by the main window's close, with its own event.
void RoomWindow::OnClose(wxCloseEvent&) {
  if (closing) return;
  closing = true;
  ReleaseHotkey();
  // Each link hears one P_END_SESSION; sessions that ended when their peer left are
  // already closed at both ends and need no second word. The father hears first: the
  // sons rejoin the room at once, and the member that takes their requests must no
  // longer count this window among its links, or it may send a son back to this
  // window's place in the tree, where no one would ever answer him.
  if (hasfather && !me->directpeers.empty())
    for (Session* s : sessions)
      if (!s->trash && s->user == me->directpeers.front()) s->End();
  for (Session* s : sessions)
    if (!s->trash) s->End();
  // The main window decides on the room's withdrawal from the links as they stand.
  wxCommandEvent event(0, parlivox::ID_ROOMCLOSE);
  event.SetClientData(this);
  static_cast<ParlivoxFrm*>(parent)->OnRoomClose(event);
  if (AudioTimer) {
    AudioTimer->Stop();
    delete AudioTimer;
    AudioTimer = nullptr;
  }
  // Let go of the neighbours' records and of every member known from messages.
  for (const UserPtr& peer : me->directpeers) peer->directpeers.clear();
  me->directpeers.clear();
  PublishVoiceLinks();
  me->directpeersnum = 0;
  users.clear();
  Destroy();
}
