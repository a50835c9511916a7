// Room directory operations.
#include "net/rooms.h"

void Rooms::AddRoom(RoomPtr room) { rooms.push_back(std::move(room)); }

void Rooms::RemoveRoom(unsigned roomid) {
  for (auto it = rooms.begin(); it != rooms.end(); ++it) {
    if ((*it)->id == roomid) {
      rooms.erase(it);
      return;
    }
  }
}

RoomPtr Rooms::Find(unsigned roomid) const {
  for (const RoomPtr& r : rooms)
    if (r->id == roomid) return r;
  return nullptr;
}
