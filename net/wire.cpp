// Message layouts of both protocols: the head tables and each shape's fields.
#include "net/wire.h"

#include "room/wire.h"

namespace wire {

namespace {

// Find hands out pointers to these rows; they stay valid because the tables have static storage.
struct HeadRow {
  unsigned char head;
  const char* name;
  Shape shape;
};

// The head is also turned into text, so NameOf gives the enumerator's own spelling: ROW(P_VOICE,
// Voice) becomes {P_VOICE, "P_VOICE", Shape::Voice}.
#define ROW(head, shape) {head, #head, Shape::shape}
// Shared by both protocols: the same head means the same message.
constexpr HeadRow kCommonHeads[] = {
    ROW(P_END_SESSION, Empty),
    ROW(PREQ_CONTACT_USER, Record),
};
constexpr HeadRow kNetHeads[] = {
    ROW(P_VERSION_OUT_OF_DATE, Empty), ROW(P_CONTACT, Empty),         ROW(P_REACHABLE, Empty),
    ROW(PREQ_PROBE_USER, Record),      ROW(PREQ_JOIN_NETWORK, JoinNetwork), ROW(PREQ_JOIN_ROOM, JoinRoom),
    ROW(P_JOIN_ACCEPTED, SessionNumber), ROW(P_JOIN_REDIRECT, Redirect), ROW(P_ROOM_JOIN_ACCEPTED, SessionNumber),
    ROW(P_ROOM_JOIN_REDIRECT, Redirect), ROW(P_ROOM_INFO, RoomInfo),   ROW(P_ROOM_REMOVED, Id),
    ROW(PREQ_ROOM_LIST, Empty),        ROW(P_YOUR_ADDRESS, Text),      ROW(P_DIRECT_PEER, Record),
    ROW(P_REMOVED_PEER, Id),           ROW(P_USER_INFO, Record),       ROW(P_DADDY, Record),
    ROW(P_CONFIGURED, Record),
};
constexpr HeadRow kRoomHeads[] = {
    ROW(P_VOICE, Voice),        ROW(P_TEXT, Text),          ROW(P_ADDED_USER, Record),
    ROW(P_REMOVED_USER, Id),    ROW(PREQ_USER_LIST, Empty), ROW(P_SEEN_ADDRESS, Text),
    ROW(P_ADDED_PEER, Record),  ROW(P_DROPPED_PEER, Id),    ROW(P_PEER_RECORD, Record),
};
#undef ROW

// After the common heads only the given protocol's table is searched, so one byte may stand for
// different messages in the two protocols. A byte listed only for the other protocol gives null.
const HeadRow* Find(Protocol protocol, unsigned char head) {
  for (const HeadRow& r : kCommonHeads)
    if (r.head == head) return &r;
  if (protocol == Protocol::Network) {
    for (const HeadRow& r : kNetHeads)
      if (r.head == head) return &r;
  } else {
    for (const HeadRow& r : kRoomHeads)
      if (r.head == head) return &r;
  }
  return nullptr;
}

}  // namespace

Shape ShapeOf(Protocol protocol, unsigned char head) {
  const HeadRow* r = Find(protocol, head);
  return r ? r->shape : Shape::Unknown;
}

const char* NameOf(Protocol protocol, unsigned char head) {
  const HeadRow* r = Find(protocol, head);
  // Empty rather than null, so the result can be printed without a test.
  return r ? r->name : "";
}

// The order of the calls in each writer is the wire layout: the reader of the same type must take
// the fields in the same order.
void Write(Packet&, const Empty&) {}
void Write(Packet& packet, const SessionNumber& m) { packet.Write16(m.session); }
void Write(Packet& packet, const Id& m) { packet.Write32(m.id); }
void Write(Packet& packet, const Text& m) { packet.Write(m.text); }
void Write(Packet& packet, const Record& m) { packet.Write(m.user); }
void Write(Packet& packet, const Redirect& m) {
  packet.Write16(m.port);
  packet.Write(m.host);
}
void Write(Packet& packet, const JoinNetwork& m) {
  packet.Write16(m.session);
  packet.Write32(m.version);
  packet.Write32(m.id);
}
void Write(Packet& packet, const JoinRoom& m) {
  packet.Write16(m.session);
  m.room.Write(packet);
}
void Write(Packet& packet, const RoomInfo& m) { m.room.Write(packet); }
void Write(Packet& packet, const Voice& m) {
  packet.Write32(m.speaker);
  m.frame.Write(packet);
}

// Takes nothing from the packet; the result only repeats whether the earlier reads went well.
bool Read(Packet& packet, Empty&) { return packet.Ok(); }
// Like the readers below that use locals, this one assigns to `m` only after Ok(), so a packet
// that ends early leaves `m` as it was.
bool Read(Packet& packet, SessionNumber& m) {
  uint16_t session = packet.Read16();
  if (!packet.Ok()) return false;
  m.session = session;
  return true;
}
bool Read(Packet& packet, Id& m) {
  uint32_t id = packet.Read32();
  if (!packet.Ok()) return false;
  m.id = id;
  return true;
}
bool Read(Packet& packet, Text& m) {
  wxString text = packet.GetString();
  if (!packet.Ok()) return false;
  m.text = text;
  return true;
}
bool Read(Packet& packet, Record& m) {
  packet.Read(m.user);  // whole or not at all
  return packet.Ok();
}
bool Read(Packet& packet, Redirect& m) {
  uint16_t port = packet.Read16();
  wxString host = packet.GetString();
  if (!packet.Ok()) return false;
  m.port = port;
  m.host = host;
  return true;
}
bool Read(Packet& packet, JoinNetwork& m) {
  uint16_t session = packet.Read16();
  uint32_t version = packet.Read32();
  uint32_t id = packet.Read32();
  // One check after the last read stands for all three, which counts on Ok() staying false once a
  // read has failed.
  if (!packet.Ok()) return false;
  // The braces fill members in declaration order: swapping `version` and `id` in the struct would
  // still compile and mix them up here.
  m = JoinNetwork{session, version, id};
  return true;
}
bool Read(Packet& packet, JoinRoom& m) {
  uint16_t session = packet.Read16();
  // The constructor itself reads from the packet, so this declaration is a read step and must stay
  // after the session.
  Room room(packet);
  if (!packet.Ok()) return false;
  m.session = session;
  m.room = room;
  return true;
}
bool Read(Packet& packet, RoomInfo& m) {
  Room room(packet);
  if (!packet.Ok()) return false;
  m.room = room;
  return true;
}
bool Read(Packet& packet, Voice& m) {
  uint32_t speaker = packet.Read32();
  // Also a read step: moved above the speaker, it would start at the wrong field.
  SpeexFrame frame(packet);
  if (!packet.Ok()) return false;
  m.speaker = speaker;
  m.frame = frame;
  return true;
}

namespace {
// The body alternative for a shape, default-made, so Decode can read into it.
Body Blank(Shape shape) {
  switch (shape) {
    case Shape::SessionNumber: return SessionNumber{};
    case Shape::Id: return Id{};
    case Shape::Text: return Text{};
    case Shape::Record: return Record{};
    case Shape::Redirect: return Redirect{};
    case Shape::JoinNetwork: return JoinNetwork{};
    case Shape::JoinRoom: return JoinRoom{};
    case Shape::RoomInfo: return RoomInfo{};
    case Shape::Voice: return Voice{};
    // Serves Empty, and Unknown too, though Decode turns that away before calling. A new shape
    // without its own case would end up here and be read as having no fields.
    default: return Empty{};
  }
}
}  // namespace

// A bad or unknown head returns false with `message` untouched. When the body is bad, `message`
// already holds the new head and a blank body of the right shape.
bool Decode(Protocol protocol, Packet& packet, Message& message) {
  unsigned char head = packet.Read8();
  if (!packet.Ok()) return false;
  Shape shape = ShapeOf(protocol, head);
  if (shape == Shape::Unknown) return false;
  message.head = head;
  // Must come before the visit, which picks the Read overload by the alternative the variant holds
  // at that moment.
  message.body = Blank(shape);
  return std::visit([&packet](auto& body) { return Read(packet, body); }, message.body);
}

// The layout follows the body held, not the head, and the two are not compared. The caller must
// pair them as ShapeOf does: P_ROOM_REMOVED with a Text body would be written as text, yet Decode
// would read it as an Id.
Packet Encode(const Message& message) {
  return std::visit([&message](const auto& body) { return Compose(message.head, body); }, message.body);
}

}  // namespace wire
