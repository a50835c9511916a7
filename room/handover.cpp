// A direct peer leaves the room: telling the rest of the room, and the rule by which
// the room outlives its owner.
#include "app/ParlivoxFrm.h"
#include "net/heads.h"
#include "net/packet.h"
#include "ui/roomwindow.h"

namespace {
Packet IdMessage(unsigned char head, uint32_t id) {
  Packet message;
  message.WriteHead(head);
  message.Write32(id);
  return message;
}
}  // namespace

// P_END_SESSION: the sender has left the room tree.
void RoomWindow::OnEndSession(Packet&, Session& session, const UserPtr& leaver) {
  session.End();  // answers the leaver and lets nothing more from it through
  Packet removed = IdMessage(P_REMOVED_USER, leaver->id);
  Packet dropped = IdMessage(P_DROPPED_PEER, leaver->id);
  for (const UserPtr& peer : me->directpeers) {
    if (peer == leaver) continue;
    dropped.Send(*peer);  // corrects that neighbour's picture of this member's links
    removed.Send(*peer);  // travels on through its part of the tree
  }
  // Decided while the leaver still stands in the links: it may be the father.
  ApplyOwnershipRule(leaver);
  if (DropLink(leaver)) --me->directpeersnum;
  PublishVoiceLinks();
  OnRemoveUser(leaver->id);
  leaver->directpeers.clear();  // the picture of a neighbour who is gone
}

void RoomWindow::ApplyOwnershipRule(const UserPtr& leaver) {
  if (room->userid == me->id) {
    NotifyUser(wxS("//I own the room."));
    return;
  }
  UserPtr father = hasfather && !me->directpeers.empty() ? me->directpeers.front() : nullptr;
  if (!father || father->id != leaver->id) {
    NotifyUser(wxS("//He was not my father"));
    return;
  }
  hasfather = false;
  if (leaver->id != room->userid) {
    NotifyUser(wxS("//He did not own the room, so I can just rejoin the room and get a new daddy"));
    Rejoin();
    return;
  }
  // The owner's oldest remaining son heads his picture of the owner's links.
  const auto& hislinks = leaver->directpeers;
  if (!hislinks.empty() && hislinks.front()->id == me->id) {
    NotifyUser(wxS("//I am his first son so I inherit the room"));
    if (!static_cast<ParlivoxFrm*>(parent)->MakeRoom(room.get()))
      NotifyUser(wxS("Error: The room cannot be announced from here (not part of a network and not "
                     "configured); only members already linked through this window stay in it."));
    return;
  }
  NotifyUser(wxS("//I am not his first son, so I have to wait for the room to be inherited"));
  connected = false;
}

void RoomWindow::Rejoin() {
  wxIPV4address address;
  SetAddress(address, room->host, room->port);
  static_cast<ParlivoxFrm*>(parent)->JoinRoom(address, this);
}

bool RoomWindow::DropLink(const UserPtr& leaver) {
  for (auto it = me->directpeers.begin(); it != me->directpeers.end(); ++it) {
    if (*it == leaver) {
      me->directpeers.erase(it);
      return true;
    }
  }
  return false;
}

// The shared record has just taken a new owner, host and port. A window that waits for
// the room to be inherited joins the heir there; every other window is still linked.
void RoomWindow::OnOwnershipChange() {
  if (connected) return;
  Rejoin();
}
