// The main protocol's heads and, beside them, the one place where each message's
// fields are written and read.
#pragma once

#include <cstdint>
#include <variant>
#include <wx/string.h>

#include "audio/speexframe.h"
#include "net/packet.h"
#include "net/room.h"
#include "net/user.h"

// Head bytes of the main protocol (session 0 and peer links).
enum NetHead : unsigned char {
  P_VERSION_OUT_OF_DATE = 0,  // Empty
  P_END_SESSION = 11,         // Empty
  PREQ_CONTACT_USER = 12,     // Record: the joiner to contact
  P_CONTACT = 13,             // Empty
  P_REACHABLE = 14,           // Empty
  PREQ_PROBE_USER = 15,       // Record: the peer to probe
  PREQ_JOIN_NETWORK = 17,     // JoinNetwork
  PREQ_JOIN_ROOM = 18,        // JoinRoom
  P_JOIN_ACCEPTED = 20,       // SessionNumber: the acceptor's number for the link
  P_JOIN_REDIRECT = 21,       // Redirect
  P_ROOM_JOIN_ACCEPTED = 22,  // SessionNumber
  P_ROOM_JOIN_REDIRECT = 23,  // Redirect
  P_ROOM_INFO = 26,           // RoomInfo
  P_ROOM_REMOVED = 27,        // Id: the room's
  PREQ_ROOM_LIST = 28,        // Empty
  P_YOUR_ADDRESS = 29,        // Text: the dotted address the sender sees
  P_DIRECT_PEER = 30,         // Record
  P_REMOVED_PEER = 31,        // Id: the peer's
  P_USER_INFO = 32,           // Record: the sender itself
  P_DADDY = 33,               // Record: the sender's parent
  P_CONFIGURED = 34,          // Record: the sender itself
};

namespace wire {

// Message bodies, one struct per shape; every head has exactly one shape (ShapeOf).
struct Empty {};
struct SessionNumber {
  uint16_t session = 0;
};
struct Id {
  uint32_t id = 0;
};
struct Text {
  wxString text;
};
struct Record {
  User user;
};
struct Redirect {  // where to ask next
  uint16_t port = 0;
  wxString host;
};
struct JoinNetwork {
  uint16_t session = 0;  // the asker's number for the link
  uint32_t version = 0;
  uint32_t id = 0;  // the asker's user id
};
struct JoinRoom {
  uint16_t session = 0;  // the asker's number for the room link
  Room room;
};
struct RoomInfo {
  Room room;
};
struct Voice {
  uint32_t speaker = 0;  // the id of the member who spoke, kept across relays
  SpeexFrame frame;
};

using Body = std::variant<Empty, SessionNumber, Id, Text, Record, Redirect, JoinNetwork, JoinRoom, RoomInfo, Voice>;
enum class Shape { Empty, SessionNumber, Id, Text, Record, Redirect, JoinNetwork, JoinRoom, RoomInfo, Voice, Unknown };
enum class Protocol { Network, Room };

// The shape of a head's body in a protocol (heads 11 and 12 mean the same in both).
Shape ShapeOf(Protocol protocol, unsigned char head);
// The head's name as the tables call it ("P_ROOM_INFO"), or "" when unknown.
const char* NameOf(Protocol protocol, unsigned char head);

// Writers append the body's fields; readers take them and return packet.Ok().
// Readers set nothing they were given when the packet turns out bad.
void Write(Packet& packet, const Empty&);
void Write(Packet& packet, const SessionNumber& m);
void Write(Packet& packet, const Id& m);
void Write(Packet& packet, const Text& m);
void Write(Packet& packet, const Record& m);
void Write(Packet& packet, const Redirect& m);
void Write(Packet& packet, const JoinNetwork& m);
void Write(Packet& packet, const JoinRoom& m);
void Write(Packet& packet, const RoomInfo& m);
void Write(Packet& packet, const Voice& m);
bool Read(Packet& packet, Empty&);
bool Read(Packet& packet, SessionNumber& m);
bool Read(Packet& packet, Id& m);
bool Read(Packet& packet, Text& m);
bool Read(Packet& packet, Record& m);
bool Read(Packet& packet, Redirect& m);
bool Read(Packet& packet, JoinNetwork& m);
bool Read(Packet& packet, JoinRoom& m);
bool Read(Packet& packet, RoomInfo& m);
bool Read(Packet& packet, Voice& m);

// A whole message: the head, then its body.
template <class B = Empty>
Packet Compose(unsigned char head, const B& body = B{}) {
  Packet packet;
  packet.WriteHead(head);
  Write(packet, body);
  return packet;
}

// Any message of a protocol, for checks that treat every head alike (tests, fuzzing).
struct Message {
  unsigned char head = 0;
  Body body;
};
// Reads the head and the body its shape gives; false for an unknown head or a bad body.
bool Decode(Protocol protocol, Packet& packet, Message& message);
Packet Encode(const Message& message);

}  // namespace wire
