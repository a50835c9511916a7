// Field encodings of the packet buffer, bounded reading and forwarding.
#include <gtest/gtest.h>

#include <functional>

#include "net/packet.h"
#include "room/wire.h"
#include "support/bytes.h"

namespace {

// Checks the Packet buffer at byte level: how numbers and strings are encoded, how bad or short
// input marks a packet bad, where the size limit lies and what is sent when a message is passed
// on. Received loads a complete datagram, session number included, while the writing tests build a
// packet and look at it through Datagram, which puts the given session number in front.
Packet Received(const std::string& datagram) {
  Packet p;
  p.Load(datagram.data(), static_cast<unsigned>(datagram.size()));
  return p;
}

TEST(WireEncoding, NumbersAndStringsAsOnTheWire) {
  struct Case {
    const char* what;
    std::function<void(Packet&)> write;
    const char* hex;
  } cases[] = {
      {"16-bit little-endian", [](Packet& p) { p.Write16(0x1234); }, "34 12"},
      {"32-bit little-endian", [](Packet& p) { p.Write32(258); }, "02 01 00 00"},
      {"empty string", [](Packet& p) { p.Write(wxString()); }, "00 00"},
      {"abc", [](Packet& p) { p.Write(wxString("abc")); }, "03 00 61 00 62 00 63 00"},
      {"non-BMP character as a surrogate pair",
       [](Packet& p) { p.Write(wxString(wxUniChar(0x1F600))); }, "02 00 3d d8 00 de"},
      {"head byte", [](Packet& p) { p.WriteHead(29); }, "1d"},
  };
  for (const auto& c : cases) {
    Packet p;
    c.write(p);
    EXPECT_EQ(ToHex(p.Datagram(7).substr(2)), c.hex) << c.what;
    EXPECT_TRUE(p.Ok()) << c.what;
  }
}

TEST(WireEncoding, StringsRoundTrip) {
  const wxString samples[] = {wxString(), wxString("abc"), wxString(wxUniChar(0x1F600)) + "x",
                              wxString("a") + wxUniChar(0) + "b", wxString::FromUTF8("Zoë ☃")};
  for (const wxString& s : samples) {
    Packet p;
    p.Write(s);
    p.Rewind();
    EXPECT_EQ(p.GetString(), s);
    EXPECT_TRUE(p.Ok());
    EXPECT_EQ(p.Remaining(), 0u);
  }
}

TEST(BoundedReading, BadCountsAndShortDataMarkThePacketBad) {
  struct Case {
    const char* what;
    std::string datagram;  // session number first
  } cases[] = {
      {"negative string count", Hex("00 00 ff ff 61 00")},
      {"count beyond the received bytes", Hex("00 00 05 00 61 00 62 00")},
      {"count beyond the whole area", Hex("00 00 ff 7f")},
      {"half a count", Hex("00 00 01")},
  };
  for (const auto& c : cases) {
    Packet p = Received(c.datagram);
    wxString s = p.GetString();
    EXPECT_FALSE(p.Ok()) << c.what;
    EXPECT_TRUE(s.empty()) << c.what;
  }
  Packet p = Received(U16(0) + Head(PREQ_JOIN_NETWORK) + U16(7));
  EXPECT_EQ(p.Read8(), PREQ_JOIN_NETWORK);
  p.Read32();  // only two bytes remain
  EXPECT_FALSE(p.Ok());
}

TEST(BoundedReading, ReceivedDatagramLayout) {
  Packet p = Received(U16(42) + Head(P_REMOVED_PEER));
  // The length counts the two session bytes as well as the head, although data starts at the head.
  EXPECT_EQ(p.length, 3);
  EXPECT_EQ(p.session, 42);
  EXPECT_EQ(p.data[0], P_REMOVED_PEER);
  Packet tooshort;
  EXPECT_FALSE(tooshort.Load("x", 1));
  std::string big(1001, 'x');
  // 1000 bytes is the largest datagram, so one more is refused.
  EXPECT_FALSE(tooshort.Load(big.data(), 1001));
}

TEST(BoundedWriting, AMessageNeverPassesTheLargestSize) {
  Packet p;
  // 998 message bytes and the 2-byte session number fill the 1000 bytes of a datagram.
  std::string fill(998, 'a');
  p.Write(fill.data(), 998);
  EXPECT_TRUE(p.Ok());
  p.Write8(1);
  EXPECT_FALSE(p.Ok());
  // The write that does not fit adds nothing, but it leaves the packet marked bad.
  EXPECT_EQ(p.Size(), 998u);

  // 497 code units make a 997-byte text message: the largest line that fits.
  Packet line;
  line.WriteHead(P_TEXT);
  line.Write(wxString(497, 'x'));
  EXPECT_TRUE(line.Ok());
  EXPECT_EQ(line.Size(), 997u);
  Packet over;
  over.WriteHead(P_TEXT);
  // One more unit needs 1 + 2 + 2*498 = 999 bytes, one past the limit.
  over.Write(wxString(498, 'x'));
  EXPECT_FALSE(over.Ok());
}

TEST(Forwarding, ResendsExactlyWhatWasRead) {
  // A line of text, then trailing bytes that are not part of the message.
  Packet p = Received(U16(5) + Head(P_TEXT) + WStr("ab") + Hex("ee ee"));
  EXPECT_EQ(p.Read8(), P_TEXT);
  EXPECT_EQ(p.GetString(), "ab");
  // After reading, Datagram ends at the read position, so the message must be read in full before
  // it is forwarded; the two ee bytes were not read and are left out.
  EXPECT_EQ(ToHex(p.Datagram(9)), ToHex(U16(9) + Head(P_TEXT) + WStr("ab")));
}

TEST(Forwarding, OneBuildTwoDestinations) {
  Packet p;
  p.WriteHead(P_TEXT);
  p.Write(wxString("hi"));
  std::string a = p.Datagram(4), b = p.Datagram(300);
  EXPECT_EQ(ToHex(a.substr(0, 2)), "04 00");
  // 300 is 0x012C; the body is shared, and just the session number differs.
  EXPECT_EQ(ToHex(b.substr(0, 2)), "2c 01");
  EXPECT_EQ(a.substr(2), b.substr(2));
  Packet empty;
  EXPECT_EQ(empty.Datagram(5).size(), 2u);
}

}  // namespace
