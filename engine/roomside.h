// What the network side of the engine asks of a room the user is in: one per room,
// bound to the room's sessions. The room window is one today.
#pragma once

#include <cstdint>

#include "net/room.h"
#include "net/session.h"
#include "net/user.h"

class RoomSide : public SessionHandler {
 public:
  // This side's own record of the local user inside the room: its direct peers are the
  // links in the room tree, the father first while it has one.
  UserPtr me;
  RoomPtr room;  // shared with the directory
  // Linked into the room tree (or its maker); false while it joins, and while it waits
  // for the room to be inherited.
  bool connected = false;

  uint32_t RoomId() const { return room->id; }
  // Routes the session's datagrams here from now on.
  void BindSession(Session& session) { session.SetSessionHandler(this); }

  // Whether this member can take one more direct peer in the room tree.
  virtual bool HasFreeLink() const = 0;
  // Linked into the room tree: it owns the room, or it hangs below its father and is
  // not waiting for a new owner.
  virtual bool Attached() const = 0;
  // One of this member's links, picked at random (a room joiner is sent there); null
  // when it has none.
  virtual UserPtr PickLink() const = 0;
  // The room join went through (or the room was made here).
  virtual void Joined() = 0;
  // The directory heard an announcement of this room: take its owner and address, then
  // follow a hand-over it was waiting for.
  virtual void TakeAnnouncement(const Room& announced) = 0;
  // This member owns the room and nobody else is linked to it.
  virtual bool OwnsEmptyRoom() const = 0;
  // Called often: links whose peer never sent its record are asked again, then given
  // up; a wait for the room's new owner ends in a rejoin.
  virtual void CheckLinks(long long now) = 0;
  // The room join got no answer.
  virtual void JoinFailed() = 0;
  // Leaves the room for good: every link is told, and the network hears of it.
  virtual void Leave() = 0;
};
