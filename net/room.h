// A chat room: identity, owner, name and the address where joins are sent.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <wx/string.h>

#include "net/user.h"

class Packet;

class Room {
 public:
  uint32_t id;
  uint32_t userid = 0;
  wxString name = wxS("Unknown");
  wxString host;
  uint16_t port = 0;
  std::list<UserPtr> users;
  std::list<UserPtr> directusers;

  Room();
  // Reads a room record at the packet's cursor; check packet.Ok() before using it.
  explicit Room(Packet& packet);
  void Write(Packet& packet) const;
};

// The directory and every room window of a room share one record.
using RoomPtr = std::shared_ptr<Room>;
