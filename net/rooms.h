// The directory of known rooms.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "net/room.h"

class Rooms {
 public:
  std::list<RoomPtr> rooms;

  void AddRoom(RoomPtr room);
  // Unlinks the first room with this id; windows that share the record keep it.
  void RemoveRoom(unsigned roomid);
  RoomPtr Find(unsigned roomid) const;

  // A room's owner changes only when its owner leaves, and a peer that left never
  // comes back under the same id: once this peer has seen an owner replaced, any
  // record that still names it is older than what this peer knows.
  void NoteReplacedOwner(uint32_t roomid, uint32_t owner) { replaced[roomid].insert(owner); }
  bool WasReplaced(uint32_t roomid, uint32_t owner) const {
    auto it = replaced.find(roomid);
    return it != replaced.end() && it->second.count(owner) != 0;
  }

  // The network's listing is asked for again while this directory stays empty
  // (net/directory.cpp): the requests still to send, and when the next one goes out
  // (0: not asking). The room list window tells the user meanwhile.
  struct Listing {
    int left = 0;
    long long next = 0;
  } listing;
  bool Asking() const { return listing.next != 0; }

 private:
  std::map<uint32_t, std::set<uint32_t>> replaced;  // room id -> owners it had before
};
