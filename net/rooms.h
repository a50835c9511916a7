// The directory of known rooms.
#pragma once

#include <list>

#include "net/room.h"

class Rooms {
 public:
  std::list<RoomPtr> rooms;

  void AddRoom(RoomPtr room);
  // Unlinks the first room with this id; windows that share the record keep it.
  void RemoveRoom(unsigned roomid);
  RoomPtr Find(unsigned roomid) const;
};
