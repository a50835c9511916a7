// The directory of known rooms.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <utility>

#include "net/room.h"

class Rooms {
 public:
  std::list<RoomPtr> rooms;

  void AddRoom(RoomPtr room);
  // Unlinks the first room with this id; windows that share the record keep it.
  void RemoveRoom(unsigned roomid);
  RoomPtr Find(unsigned roomid) const;

  // A room's owner changes when its owner leaves the room. A record that still names a
  // replaced owner is older than what this peer knows, for as long as such records can
  // still be on their way (kReplacedOwnerMs): an owner that only closed its room window
  // may join the room again and inherit it again later, under the same id, and its new
  // announcement must then be taken.
  void NoteReplacedOwner(uint32_t roomid, uint32_t owner, long long now) { replaced[roomid][owner] = now; }
  void ForgetReplacedOwner(uint32_t roomid, uint32_t owner) {
    auto it = replaced.find(roomid);
    if (it != replaced.end()) it->second.erase(owner);
  }
  bool WasReplaced(uint32_t roomid, uint32_t owner, long long now) const;
  // A peer that sent an older record is answered with the newer one, at most once per
  // kResendMs for each room: two peers that each take the other's record for the older
  // would otherwise answer each other for ever.
  bool MayAnswer(uint32_t roomid, uint32_t peerid, long long now);
  // Whether a record of this room that told nothing new may still be passed on (the
  // owner's repeat): at most once in kRoomRepeatMs / 2. Passing on news counts too.
  bool MayPassOn(uint32_t roomid, long long now);
  void PassedOn(uint32_t roomid, long long now) { passedon[roomid] = now; }

  // The network's listing is asked for again while this directory stays empty
  // (net/directory.cpp): the requests still to send, and when the next one goes out
  // (0: not asking). The room list window tells the user meanwhile.
  struct Listing {
    int left = 0;
    long long next = 0;
  } listing;
  bool Asking() const { return listing.next != 0; }

 private:
  std::map<uint32_t, std::map<uint32_t, long long>> replaced;  // room id -> owners it had before, and when
  std::map<std::pair<uint32_t, uint32_t>, long long> answered;   // (room id, peer id) -> last answer
  std::map<uint32_t, long long> passedon;                         // room id -> last passed on
};
