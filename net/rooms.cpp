// Room directory operations.
#include "net/rooms.h"

#include "net/constants.h"

// An id already listed is not looked for: Find and RemoveRoom would both take the earlier record.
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

bool Rooms::WasReplaced(uint32_t roomid, uint32_t owner, long long now) const {
  auto it = replaced.find(roomid);
  if (it == replaced.end()) return false;
  auto noted = it->second.find(owner);
  // Noted at 1000, an owner counts as replaced until just before 1000 + kReplacedOwnerMs.
  return noted != it->second.end() && now - noted->second < parlivox::kReplacedOwnerMs;
}

bool Rooms::MayAnswer(uint32_t roomid, uint32_t peerid, long long now) {
  // try_emplace leaves a stored time alone, so `it` holds the last answer; a new pair is stored
  // and allowed at once.
  auto [it, fresh] = answered.try_emplace({roomid, peerid}, now);
  if (!fresh && now - it->second < parlivox::kResendMs) return false;
  it->second = now;
  return true;
}

bool Rooms::MayPassOn(uint32_t roomid, long long now) {
  auto [it, fresh] = passedon.try_emplace(roomid, now);
  // A refusal leaves the stored time as it was, so frequent records cannot put off the next pass.
  if (!fresh && now - it->second < parlivox::kRoomRepeatMs / 2) return false;
  it->second = now;
  return true;
}
