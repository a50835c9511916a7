// Voice relayed in floods: datagrams are read straight from the socket a bounded number
// per socket event, so a burst larger than that bound must still be handled whole, in
// order, and a lone datagram after a drained burst must not wait for a further one.
#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "room/wire.h"
#include "roomfixture.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/voicemessage.h"

namespace {

struct VoiceFloodTest : ThreeLinkFixture {
  std::vector<std::string> frames;  // P_VOICE messages, each of them different
  void SetUp() override {
    ThreeLinkFixture::SetUp();
    SpeexEncoder encoder;
    short samples[160];
    for (int f = 0; f < 1200; ++f) {
      for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>(((f * 160 + i) * (7 + f % 13)) % 16000 - 8000);
      Packet voice;
      WriteVoice(voice, 0x5151, SpeexFrame(encoder, samples));
      frames.emplace_back(reinterpret_cast<const char*>(voice.data), voice.Size());
    }
  }
  // Collects what `m` receives until it has `count` datagrams (or 10 s pass).
  static std::vector<std::string> Collect(Member& m, size_t count) {
    std::vector<std::string> got;
    PumpUntil(
        [&] {
          for (std::string& d : m.udp.Drain(0)) got.push_back(std::move(d));
          return got.size() >= count;
        },
        10000);
    return got;
  }
  void ExpectRelayed(size_t first, size_t count, const std::vector<std::string>& got, const Member& m) {
    ASSERT_EQ(got.size(), count) << m.name;
    for (size_t i = 0; i < count; ++i)
      ASSERT_EQ(ToHex(got[i]), ToHex(U16(m.theirs) + frames[first + i])) << m.name << ", datagram " << i;
  }
};

TEST_F(VoiceFloodTest, ABurstLargerThanOneEventTakesIsRelayedWholeAndInOrder) {
  const size_t burst = 1000;  // several times what one socket event reads
  for (size_t i = 0; i < burst; ++i) Send(*a, frames[i]);
  ExpectRelayed(0, burst, Collect(*b, burst), *b);
  ExpectRelayed(0, burst, Collect(*c, burst), *c);
  EXPECT_TRUE(Received(*a).empty()) << "voice went back to its sender";
  EXPECT_TRUE(b->udp.Drain(50).empty());
}

// After each drain the socket must be watched again: one datagram, then nothing, and it
// is still relayed (the event that read the burst must not have been the last one).
TEST_F(VoiceFloodTest, ALoneDatagramAfterABurstIsNotLeftWaiting) {
  size_t next = 0;
  for (size_t burst : {300, 1, 257, 1, 1, 600, 1}) {
    for (size_t i = 0; i < burst; ++i) Send(*a, frames[next + i]);
    ExpectRelayed(next, burst, Collect(*b, burst), *b);
    ExpectRelayed(next, burst, Collect(*c, burst), *c);
    next += burst;
  }
  EXPECT_TRUE(Received(*a).empty());
}

// The window plays what its room hands on, under the speaker the frame carries (not the
// link it came on), and the room passes it on byte for byte.
using VoicePlayTest = ThreeLinkFixture;

TEST_F(VoicePlayTest, VoiceIsPlayedUnderTheSpeakerInThePayloadAndPassedOn) {
  const std::string message = SawtoothVoiceMessage(0x5151);  // Sue speaks, further away
  Send(*a, message);
  EXPECT_TRUE(Received(*a).empty());
  for (Member* m : {b, c}) {
    auto got = m->udp.Drain(50);
    ASSERT_EQ(got.size(), 1u) << m->name;
    EXPECT_EQ(ToHex(got[0]), ToHex(U16(m->theirs) + message)) << m->name;
  }
  // Queued once, under the speaker's own ring (the sound side decodes it from there).
  bool found = false;
  for (unsigned i = 0; i < w->audio.SpeakerCount(); ++i) found = found || w->audio.SpeakerRing(i).id == 0x5151;
  EXPECT_TRUE(found);
  EXPECT_EQ(w->audio.Core().received.load(), 1u);
}

}  // namespace
