// The room protocol through the engine's seams: the link-making exchange, relaying
// along the tree, the user list request, the contact step and malformed messages.
#include "net/constants.h"
#include "room/wire.h"
#include "roomengine.h"
#include "support/bytes.h"
#include "support/voicemessage.h"

namespace {

using ProtocolTest = RoomEngineFixture;

TEST_F(ProtocolTest, LinkMakingExchangeByteByByte) {
  RoomSide* w = OpenRoom(true);
  User& local = *net->me;

  Member& a = Attach(w, 0x0A0A0A0A, "Ann");
  Send(a, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  auto got = Received(a);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(w->me->host, "127.0.0.1");
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(a.theirs) + Head(P_PEER_RECORD) + RecordOf(*w->me)));

  Send(a, Head(P_PEER_RECORD) + a.Record());
  got = Received(a);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(a.theirs) + Head(P_ADDED_USER) + RecordOf(local)));
  EXPECT_EQ(ToHex(got[1]), ToHex(U16(a.theirs) + Head(P_ADDED_PEER) + a.Record()));
  EXPECT_EQ(w->me->directpeersnum, 1);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann"}));

  // The same record again neither counts nor lists the peer twice.
  Send(a, Head(P_PEER_RECORD) + a.Record());
  Received(a);
  EXPECT_EQ(w->me->directpeersnum, 1);
  EXPECT_EQ(w->me->directpeers.size(), 1u);

  // A second peer learns the members and both links; the first learns of it.
  Member& b = Attach(w, 0x0B0B0B0B, "Bob");
  Send(b, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Received(b);
  Send(b, Head(P_PEER_RECORD) + b.Record());
  got = Received(b);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(b.theirs) + Head(P_ADDED_USER) + RecordOf(local)));
  EXPECT_EQ(ToHex(got[1]), ToHex(U16(b.theirs) + Head(P_ADDED_USER) + a.Record()));
  EXPECT_EQ(ToHex(got[2]), ToHex(U16(b.theirs) + Head(P_ADDED_PEER) + a.Record()));
  EXPECT_EQ(ToHex(got[3]), ToHex(U16(b.theirs) + Head(P_ADDED_PEER) + b.Record()));
  auto toa = a.udp.Drain();
  ASSERT_EQ(toa.size(), 2u);
  EXPECT_EQ(ToHex(toa[0]), ToHex(U16(a.theirs) + Head(P_ADDED_PEER) + b.Record()));
  EXPECT_EQ(ToHex(toa[1]), ToHex(U16(a.theirs) + Head(P_ADDED_USER) + b.Record()));
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob"}));
  EXPECT_EQ(w->me->directpeersnum, 2);
  EXPECT_EQ(Log(w), "");
}

TEST_F(ProtocolTest, JoinerTakesItsHostAsFatherAndPicturesItsLinks) {
  RoomSide* w = OpenRoom(false);
  Member& host = Attach(w, 7777, "Owen");
  Send(host, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(host, Head(P_PEER_RECORD) + host.Record());
  auto got = Received(host);
  ASSERT_EQ(got.size(), 3u);  // P_PEER_RECORD, P_ADDED_USER (local), P_ADDED_PEER (host)
  // The host tells the joiner its links and members, the joiner itself included.
  Send(host, Head(P_ADDED_PEER) + Rec(w->me->id, 3918, "Ada"));
  Send(host, Head(P_ADDED_USER) + host.Record());
  Send(host, Head(P_ADDED_USER) + Rec(0x5151, 4000, "Sue"));
  Received(host);
  EXPECT_EQ(Log(w), "P_ADDED_PEERAda\n");
  ASSERT_EQ(w->me->directpeers.size(), 1u);
  EXPECT_EQ(w->me->directpeers.front()->id, 7777u);
  ASSERT_EQ(w->me->directpeers.front()->directpeers.size(), 1u);
  EXPECT_EQ(w->me->directpeers.front()->directpeers.front()->id, w->me->id);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Owen", "Sue"}));
}

struct RelayTest : ThreeLinkFixture {
  // `message` from Ann reaches Bob and Cid byte for byte and never goes back to Ann.
  void ExpectRelayedFromAnn(const std::string& message) {
    Send(*a, message);
    EXPECT_TRUE(Received(*a).empty());
    for (Member* m : {b, c}) {
      auto got = m->udp.Drain();
      ASSERT_EQ(got.size(), 1u) << m->name;
      EXPECT_EQ(ToHex(got[0]), ToHex(U16(m->theirs) + message)) << m->name;
    }
  }
};

TEST_F(RelayTest, TextIsShownOnceAndPassedToTheOtherLinks) {
  ExpectRelayedFromAnn(Head(P_TEXT) + WStr("Ann: hi"));
  EXPECT_EQ(Log(w), "Ann: hi\n");
}

// Links that close a circle (members rejoining in the same moment) bring a message back
// again: the copy is dropped, so it is shown once and does not go round for ever. The
// same line some time later is a new line.
TEST_F(RelayTest, ACopyThatCameRoundACircleIsDropped) {
  const std::string line = Head(P_TEXT) + WStr("Ann: hi");
  ExpectRelayedFromAnn(line);
  Send(*b, line);
  for (Member* m : {a, b, c}) EXPECT_TRUE(m->udp.Drain().empty()) << m->name;
  EXPECT_EQ(Log(w), "Ann: hi\n");
  clock.now += parlivox::kDuplicateWindowMs + 50;
  ExpectRelayedFromAnn(line);
  EXPECT_EQ(Log(w), "Ann: hi\nAnn: hi\n");
}

// A line we typed that comes back round such a circle (our link moved while it travelled)
// is ours already: not shown twice, not sent round again.
TEST_F(RelayTest, OurOwnLineThatCameRoundACircleIsDropped) {
  ASSERT_TRUE(w->SendText(wxS("yo")));
  for (Member* m : {a, b, c}) EXPECT_EQ(m->udp.Drain().size(), 1u) << m->name;
  Send(*b, Head(P_TEXT) + WStr("Ada: yo"));
  for (Member* m : {a, b, c}) EXPECT_TRUE(m->udp.Drain().empty()) << m->name;
  EXPECT_EQ(Log(w), "Ada: yo\n");
}

TEST_F(RelayTest, VoiceIsPlayedUnderTheSpeakerInThePayloadAndPassedOn) {
  const std::string message = SawtoothVoiceMessage(0x5151);  // Sue speaks, further away
  ExpectRelayedFromAnn(message);
  // Handed on to be played once, under Sue, with the frame's own bytes.
  ASSERT_EQ(net->seen.voices.size(), 1u);
  EXPECT_EQ(net->seen.voices[0].room, w);
  EXPECT_EQ(net->seen.voices[0].speaker, 0x5151u);
  EXPECT_EQ(ToHex(message.substr(6)), ToHex(net->seen.voices[0].frame));

  // Our own voice, come back round a circle: not played, not passed on.
  Send(*a, SawtoothVoiceMessage(w->me->id));
  for (Member* m : {a, b, c}) EXPECT_TRUE(m->udp.Drain().empty()) << m->name;
  EXPECT_EQ(net->seen.voices.size(), 1u);
}

TEST_F(RelayTest, MembershipChangesSpreadAndUnlistedRecordsAreFreed) {
  ExpectRelayedFromAnn(Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee"));
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Cid", "Dee"}));
  std::weak_ptr<User> dee = w->Members().back();

  // Already listed: the list stays as it is, the message still travels on.
  ExpectRelayedFromAnn(Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee again"));
  EXPECT_EQ(Names(w).size(), 5u);

  ExpectRelayedFromAnn(Head(P_REMOVED_USER) + U32(0xD4));
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Cid"}));
  EXPECT_TRUE(dee.expired());

  // An id no one lists still travels on.
  ExpectRelayedFromAnn(Head(P_REMOVED_USER) + U32(0xEEEE));
  EXPECT_EQ(Names(w).size(), 4u);
}

TEST_F(RelayTest, UserListRequestIsAnsweredWithEveryMemberInOrder) {
  Send(*b, Head(PREQ_USER_LIST));
  auto got = Received(*b);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(ToHex(got[0]), ToHex(U16(b->theirs) + Head(P_ADDED_USER) + RecordOf(*net->me)));
  EXPECT_EQ(ToHex(got[1]), ToHex(U16(b->theirs) + Head(P_ADDED_USER) + a->Record()));
  EXPECT_EQ(ToHex(got[2]), ToHex(U16(b->theirs) + Head(P_ADDED_USER) + b->Record()));
  EXPECT_EQ(ToHex(got[3]), ToHex(U16(b->theirs) + Head(P_ADDED_USER) + c->Record()));
  EXPECT_TRUE(a->udp.Drain().empty());
}

TEST_F(RelayTest, ContactRequestSendsOneContactToTheJoinerAndNothingBack) {
  FakePeer joiner = Peer();
  Send(*a, Head(PREQ_CONTACT_USER) + Rec(0x99, joiner.Port(), "Joe"));
  std::string got;
  ASSERT_TRUE(joiner.Recv(got));
  EXPECT_EQ(ToHex(got), ToHex(U16(0) + Head(P_CONTACT)));
  EXPECT_TRUE(Received(*a).empty());
  EXPECT_TRUE(joiner.Drain().empty());
  EXPECT_TRUE(b->udp.Drain().empty());
}

TEST_F(RelayTest, ShortMalformedAndForeignMessagesChangeNothing) {
  const std::string messages[] = {
      Head(P_VOICE) + U32(0x5151).substr(0, 3),                     // id cut short
      Head(P_VOICE) + U32(0x5151) + Hex("05 01 02"),                // fewer bytes than its length
      Head(P_VOICE) + U32(0x5151) + Hex("3f") + std::string(63, 1),  // longer than any frame
      Head(P_TEXT) + U16(5) + U16('h'),                             // fewer units than its count
      Head(P_TEXT) + Hex("01"),                                     // half a count
      Head(P_ADDED_USER) + Rec(0xD4, 4000, "Dee").substr(0, 12),    // record cut short
      Head(P_REMOVED_USER) + Hex("d4 00 00"),                       // id of 3 bytes
      Head(P_SEEN_ADDRESS) + U16(9) + U16('1'),                     // address cut short
      Head(P_ADDED_PEER) + Rec(0xD4, 4000, "Dee").substr(0, 6),
      Head(P_DROPPED_PEER) + Hex("b2"),
      Head(P_PEER_RECORD) + Rec(0xA1, 4000, "Ann").substr(0, 10),
      Head(PREQ_CONTACT_USER) + Rec(0x99, 20999, "Joe").substr(0, 8),
      // heads of the main protocol, and bytes that are no head at all
      Head(P_VERSION_OUT_OF_DATE), Hex("01") + U32(1), Head(P_CONTACT), Head(PREQ_ROOM_LIST), Hex("ff ff ff"),
  };
  const std::string host = w->me->host.utf8_string();
  for (const auto& message : messages) {
    Send(*a, message);
    EXPECT_TRUE(Received(*a).empty()) << ToHex(message);
    EXPECT_TRUE(b->udp.Drain().empty()) << ToHex(message);
  }
  EXPECT_TRUE(b->udp.Drain().empty());
  EXPECT_TRUE(c->udp.Drain().empty());
  EXPECT_EQ(Log(w), "");
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Cid"}));
  EXPECT_EQ(w->me->directpeersnum, 3);
  EXPECT_EQ(w->me->host.utf8_string(), host);
  EXPECT_EQ(w->me->directpeers.front()->name, "Ann");
  EXPECT_TRUE(net->seen.voices.empty());
}

}  // namespace
