// A direct peer leaves the room: telling the rest of the room, and the rule by which
// the room outlives its owner.
#include "engine/network.h"
#include "engine/roomside.h"
#include "net/peertree.h"
#include "net/trace.h"
#include "room/wire.h"

// P_END_SESSION: the sender has left the room tree.
void RoomSide::OnEndSession(Packet&, Session& session, const UserPtr& leaver) {
  PARLIVOX_TRACE(me->name + wxS("/room"), wxS("link ended by ") + leaver->name);
  session.End();  // answers the leaver and lets nothing more from it through
  Packet removed = wire::Compose(P_REMOVED_USER, wire::Id{leaver->id});
  Packet dropped = wire::Compose(P_DROPPED_PEER, wire::Id{leaver->id});
  for (const UserPtr& peer : me->directpeers) {
    if (peer == leaver) continue;
    dropped.Send(Net(), *peer);  // corrects that neighbour's picture of this member's links
    removed.Send(Net(), *peer);  // travels on through its part of the tree
  }
  // Decided while the leaver still stands in the links: it may be the father.
  ApplyOwnershipRule(leaver);
  AwaitReturns(*leaver);
  DropDirectPeer(*me, leaver.get());
  PublishVoiceLinks();
  OnRemoveUser(leaver->id);
  listechoes.erase(leaver->id);
  EchoMember(leaver->id, leaver->id);
  leaver->directpeers.clear();  // the picture of a neighbour who is gone
}

void RoomSide::ApplyOwnershipRule(const UserPtr& leaver) {
  if (room->userid == me->id) {
    NotifyUser(wxS("//I own the room."));
    return;
  }
  UserPtr father = hasfather && !me->directpeers.empty() ? me->directpeers.front() : nullptr;
  // The member that accepted this one left before its record came: this member hangs
  // below no one, and nothing else would tell it so.
  if (!father && connected && Main().joiningroom != this && !IsDirectPeer(*me, leaver.get())) {
    NotifyUser(wxS("//The member I joined through left before he took me, so I rejoin the room"));
    Rejoin();
    return;
  }
  if (!father || father->id != leaver->id) {
    NotifyUser(wxS("//He was not my father"));
    return;
  }
  hasfather = false;
  // The record may name an owner seen leaving, come back on an old record: the owner
  // named before it, should he be the one leaving now, owned the room.
  const bool owner = leaver->id == room->userid ||
                     (heldowner && leaver->id == heldowner && OwnerLeftLately(room->userid));
  if (!owner) {
    NotifyUser(wxS("//He did not own the room, so I can just rejoin the room and get a new daddy"));
    // He may have inherited the room a moment ago, his announcement still on its way
    // here: should it come, his sons must take the room over after all.
    lostfather = leaver->id;
    lostfatherat = Now();
    lostfatherlinks.assign(leaver->directpeers.begin(), leaver->directpeers.end());
    Rejoin();
    return;
  }
  // The owner's oldest remaining son heads his picture of the owner's links.
  const auto& hislinks = leaver->directpeers;
  if (!hislinks.empty() && hislinks.front()->id == me->id) {
    NotifyUser(wxS("//I am his first son so I inherit the room"));
    if (!Main().MakeRoom(room.get()))
      NotifyUser(wxS("Error: The room cannot be announced from here (not part of a network and not "
                     "configured); only members already linked through this window stay in it."));
    return;
  }
  NotifyUser(wxS("//I am not his first son, so I have to wait for the room to be inherited"));
  connected = false;
  heirs.assign(hislinks.begin(), hislinks.end());
  heirturn = 0;
}

bool RoomSide::OwnerLeftLately(uint32_t id) const {
  if (Listed(id)) return false;
  auto left = ownersleft.find(id);
  return left != ownersleft.end() && Now() - left->second < parlivox::kDepartedMemoryMs;
}

void RoomSide::Rejoin() {
  askingheir = false;
  wxIPV4address address;
  SetAddress(address, room->host, room->port);
  Main().JoinRoom(address, this);
}

bool RoomSide::MergeInto(const Room& other) {
  // The lower id stays, so that two owners never each join the other. One listed here
  // is a member of this very room: the record is an old one from before it left the
  // ownership, and joining it would close a circle.
  if (!connected || merging || room->userid != me->id || other.userid >= me->id || Listed(other.userid) ||
      Main().joiningroom)
    return false;
  NotifyUser(wxS("//Another owner holds this room too, so I take my part of it below his"));
  ownrecord = *room;
  merging = true;
  mergestarted = Now();
  TakeAnnouncement(other, room->userid);
  hasfather = false;
  Rejoin();
  return true;
}

void RoomSide::TakeAnnouncement(const Room& announced, uint32_t previous) {
  // Normally the directory's own record, already updated (the owner it named before is
  // `previous`); a room side that holds its own record must see the new owner and
  // address all the same.
  // A record that names an owner this member saw leave the room may be an old one,
  // come back from a peer that was cut off while the room changed hands; or that owner
  // is back after a cut of the network. Until word of him comes, the owner named before
  // is kept in mind: should he leave, his sons take the room over as they would have.
  if (OwnerLeftLately(announced.userid) && previous && !OwnerLeftLately(previous)) heldowner = previous;
  else if (!OwnerLeftLately(announced.userid)) heldowner = 0;
  room->userid = announced.userid;
  room->host = announced.host;
  room->port = announced.port;
  // The room has an owner who says so: nobody in the old owner's line need stand in.
  if (announced.userid != me->id) {
    heirs.clear();
    heirturn = 0;
  }
  if (InheritLate(announced.userid)) return;
  OnOwnershipChange();
}

// The father that left, taken for an ordinary member, is announced as the room's owner
// (he inherited it just before he went, and word of it was slower than his departure):
// nobody else will take the room over, so his sons follow the ownership rule now, as
// they would have had the announcement come first. Only while this member hangs below
// no one: one that found a place since is in the room already.
bool RoomSide::InheritLate(uint32_t owner) {
  if (!lostfather) return false;
  const bool late = owner == lostfather && !hasfather && Now() - lostfatherat < parlivox::kDepartedMemoryMs;
  std::vector<UserPtr> hislinks;
  hislinks.swap(lostfatherlinks);
  lostfather = 0;
  if (!late) return false;
  Main().StopRoomJoin(this);
  if (!hislinks.empty() && hislinks.front()->id == me->id) {
    NotifyUser(wxS("//He owned the room after all and I am his first son, so I inherit the room"));
    if (Main().MakeRoom(room.get())) {
      connected = true;
      waitingsince = 0;
      return true;
    }
    NotifyUser(wxS("Error: The room cannot be announced from here (not part of a network and not configured); "
                   "only members already linked through this window stay in it."));
    return true;
  }
  NotifyUser(wxS("//He owned the room after all, so I have to wait for the room to be inherited"));
  connected = false;
  waitingsince = 0;
  heirs.assign(hislinks.begin(), hislinks.end());
  heirturn = 0;
  return true;
}

// The shared record has just taken a new owner, host and port. A member that waits for
// the room to be inherited joins the heir there, and so does one on its way back to the
// room (its father left), whose request may have gone to the owner that just left;
// every other member is still linked.
void RoomSide::OnOwnershipChange() {
  const bool rejoining = !hasfather && Main().joiningroom == this && room->userid != me->id;
  if (connected && !rejoining) return;
  Rejoin();
}
