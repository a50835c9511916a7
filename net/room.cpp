// Room records on the wire.
#include "net/room.h"

#include "net/packet.h"

Room::Room() : id(NewId()) {}

// Reads the fields in the order Write puts them, so the two must change together; the user lists
// do not travel.
Room::Room(Packet& packet) {
  id = packet.Read32();
  userid = packet.Read32();
  name = packet.GetString();
  host = packet.GetString();
  port = packet.Read16();
}

void Room::Write(Packet& packet) const {
  packet.Write32(id);
  packet.Write32(userid);
  packet.Write(name);
  packet.Write(host);
  packet.Write16(port);
}
