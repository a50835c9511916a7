// Every message of both protocols: bytes -> message -> bytes gives the same bytes, and
// every head the tables know is in this table.
#include <gtest/gtest.h>

#include <set>

#include "net/wire.h"
#include "room/wire.h"
#include "support/bytes.h"

namespace {

using wire::Protocol;

// Feeds sample messages through wire::Decode and wire::Encode and compares the bytes, using one
// table of protocol, head and body for both the good and the damaged input. The round trip uses a
// row whole, the coverage test compares the table's heads with those the wire tables know, and the
// cut test shortens each non-empty body at every length. A head added to the protocol therefore
// needs a row here, which then serves all three tests.
struct Case {
  Protocol protocol;
  unsigned char head;
  std::string body;
};

// The table below copies these strings while it is initialised, so they must stay defined above it
// in this file. The non-ASCII name makes the round trip cover more than plain letters.
const std::string kRecord = UserRecord(0x0A0B0C0D, 3919, "Zoë", "10.0.0.7", true);
// Two ids, two counted strings and the port: 4 + 4 + (2 + 10) + (2 + 16) + 2 = 40 bytes.
const std::string kRoom = U32(0x11223344) + U32(0x55667788) + WStr("Lobby") + WStr("10.0.0.9") + U16(3920);

// One head may stand in both protocols, so a row is identified by the pair. Voice has two rows: a
// frame whose length byte 03 is followed by three bytes, and an empty frame with length 00.
const Case kCases[] = {
    {Protocol::Network, P_VERSION_OUT_OF_DATE, ""},
    {Protocol::Network, P_END_SESSION, ""},
    {Protocol::Network, PREQ_CONTACT_USER, kRecord},
    {Protocol::Network, P_CONTACT, ""},
    {Protocol::Network, P_REACHABLE, ""},
    {Protocol::Network, PREQ_PROBE_USER, kRecord},
    {Protocol::Network, PREQ_JOIN_NETWORK, U16(7) + U32(0) + U32(0xDEADBEEF)},
    {Protocol::Network, PREQ_JOIN_ROOM, U16(9) + kRoom},
    {Protocol::Network, P_JOIN_ACCEPTED, U16(0x1234)},
    {Protocol::Network, P_JOIN_REDIRECT, U16(3921) + WStr("10.0.0.3")},
    {Protocol::Network, P_ROOM_JOIN_ACCEPTED, U16(65535)},
    {Protocol::Network, P_ROOM_JOIN_REDIRECT, U16(3918) + WStr("")},
    {Protocol::Network, P_ROOM_INFO, kRoom},
    {Protocol::Network, P_ROOM_REMOVED, U32(0x11223344)},
    {Protocol::Network, PREQ_ROOM_LIST, ""},
    {Protocol::Network, P_YOUR_ADDRESS, WStr("192.168.1.20")},
    {Protocol::Network, P_DIRECT_PEER, kRecord},
    {Protocol::Network, P_REMOVED_PEER, U32(42)},
    {Protocol::Network, P_USER_INFO, UserRecord(1, 3918, "", "", false)},
    {Protocol::Network, P_DADDY, kRecord},
    {Protocol::Network, P_CONFIGURED, kRecord},
    {Protocol::Room, P_VOICE, U32(77) + Hex("03 aa bb cc")},
    {Protocol::Room, P_VOICE, U32(78) + Hex("00")},
    {Protocol::Room, P_TEXT, WStr("Ann: hello")},
    {Protocol::Room, P_ADDED_USER, kRecord},
    {Protocol::Room, P_REMOVED_USER, U32(5)},
    {Protocol::Room, PREQ_USER_LIST, ""},
    {Protocol::Room, P_SEEN_ADDRESS, WStr("127.0.0.1")},
    {Protocol::Room, P_ADDED_PEER, kRecord},
    {Protocol::Room, P_DROPPED_PEER, U32(6)},
    {Protocol::Room, P_PEER_RECORD, kRecord},
    {Protocol::Room, P_END_SESSION, ""},
    {Protocol::Room, PREQ_CONTACT_USER, kRecord},
};

// Load expects a datagram that starts with a session number, so an arbitrary one, 3, is put in
// front of the message.
Packet Received(const std::string& message) {
  std::string datagram = U16(3) + message;
  Packet p;
  p.Load(datagram.data(), static_cast<unsigned>(datagram.size()));
  return p;
}

const char* Name(Protocol protocol) { return protocol == Protocol::Network ? "network" : "room"; }

TEST(WireRoundTrip, EveryHeadDecodesAndEncodesToTheSameBytes) {
  for (const Case& c : kCases) {
    const std::string bytes = Head(c.head) + c.body;
    Packet in = Received(bytes);
    wire::Message message;
    ASSERT_TRUE(wire::Decode(c.protocol, in, message)) << wire::NameOf(c.protocol, c.head);
    // Decoding must use up the whole body; a field left unread would show here as bytes remaining.
    EXPECT_EQ(in.Remaining(), 0u) << wire::NameOf(c.protocol, c.head);
    Packet out = wire::Encode(message);
    EXPECT_TRUE(out.Ok());
    // The first two bytes are the session number given to Datagram, which is not part of the
    // message.
    EXPECT_EQ(ToHex(out.Datagram(3).substr(2)), ToHex(bytes)) << wire::NameOf(c.protocol, c.head);
  }
}

TEST(WireRoundTrip, TheTableCoversEveryKnownHead) {
  for (Protocol protocol : {Protocol::Network, Protocol::Room}) {
    std::set<unsigned> covered;
    for (const Case& c : kCases)
      if (c.protocol == protocol) covered.insert(c.head);
    for (unsigned head = 0; head < 256; ++head) {
      bool known = wire::ShapeOf(protocol, static_cast<unsigned char>(head)) != wire::Shape::Unknown;
      // Equality tests both directions: a known head without a row fails, and so does a row whose
      // head the tables do not know.
      EXPECT_EQ(known, covered.count(head) == 1) << Name(protocol) << " head " << head;
      EXPECT_EQ(known, *wire::NameOf(protocol, static_cast<unsigned char>(head)) != '\0');
    }
  }
}

TEST(WireRoundTrip, CutShortBodiesAreRefusedWholeAndUnknownHeadsAreNotMessages) {
  for (const Case& c : kCases) {
    if (c.body.empty()) continue;
    // Stops one byte before the full body, which would decode. For the voice body of 8 bytes,
    // keeping 5 leaves the length 03 with no data, so that is refused too.
    for (size_t keep = 0; keep < c.body.size(); ++keep) {
      // A voice frame's length byte may promise fewer bytes than follow; only cuts
      // inside what it promises are short.
      Packet in = Received(Head(c.head) + c.body.substr(0, keep));
      wire::Message message;
      EXPECT_FALSE(wire::Decode(c.protocol, in, message)) << wire::NameOf(c.protocol, c.head) << " cut to " << keep;
    }
  }
  Packet unknown = Received(Head(99));
  wire::Message message;
  EXPECT_FALSE(wire::Decode(Protocol::Network, unknown, message));
  // A well-formed message is still refused when its head belongs to the other protocol.
  Packet roomhead = Received(Head(P_TEXT) + WStr("x"));
  EXPECT_FALSE(wire::Decode(Protocol::Network, roomhead, message));
}

TEST(ByteReader, ReadsWhatTheWritersWrite) {
  ByteReader r(Head(P_JOIN_REDIRECT) + U16(3921) + WStr("10.0.0.3") + U32(7));
  EXPECT_EQ(r.U8(), P_JOIN_REDIRECT);
  EXPECT_EQ(r.U16(), 3921);
  EXPECT_EQ(r.WStr(), "10.0.0.3");
  EXPECT_EQ(r.U32(), 7u);
  EXPECT_TRUE(r.Ok());
  // Reading past the end yields zero and clears Ok, so a zero alone does not show whether the read
  // succeeded.
  EXPECT_EQ(r.U8(), 0);
  EXPECT_FALSE(r.Ok());
}

}  // namespace
