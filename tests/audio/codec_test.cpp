// The Speex codec wrappers and the voice payload: frame sizes, the bytes on the wire,
// spoken sound through the codec, and one decoder state per speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "signal.h"
#include "support/bytes.h"

namespace {

constexpr int N = parlivox::kFrameSamples;

std::vector<SpeexFrame> Encode(SpeexEncoder& enc, const Samples& s) {
  std::vector<SpeexFrame> frames;
  for (size_t f = 0; f + N <= s.size(); f += N) frames.emplace_back(enc, s.data() + f);
  return frames;
}

Samples Decode(SpeexDecoder& dec, const std::vector<SpeexFrame>& frames) {
  Samples out;
  for (const SpeexFrame& f : frames) {
    PCMFrame pcm(dec, f);
    out.insert(out.end(), pcm.data, pcm.data + N);
  }
  return out;
}

Samples Shaped(const std::function<short(int)>& sample) {
  Samples s(50 * N);
  for (int i = 0; i < int(s.size()); ++i) s[i] = sample(i);
  return s;
}

TEST(SpeexFrames, AreOneTo62BytesWhateverTheSound) {
  const std::pair<const char*, Samples> sounds[] = {
      {"silence", Samples(50 * N, 0)},
      {"full-scale square", Shaped([](int i) { return short((i / 4) % 2 ? 32767 : -32768); })},
      {"full-scale noise", Noise(50 * N, 32767, 1)},
      {"faint noise", Noise(50 * N, 3, 2)},
      {"lone impulse", Shaped([](int i) { return short(i == 800 ? 32767 : 0); })},
      {"1 kHz tone", Shaped([](int i) { return short(20000 * std::sin(i * 2 * M_PI / 8)); })},
  };
  for (const auto& [name, samples] : sounds) {
    SpeexEncoder enc;
    for (const SpeexFrame& f : Encode(enc, samples)) {
      EXPECT_GE(f.speexBytesLength, 1) << name;
      EXPECT_LE(f.speexBytesLength, 62) << name;
    }
  }
}

TEST(VoicePayload, Layout) {
  SpeexFrame frame;
  frame.speexBytesLength = 3;
  frame.speexBytes[0] = 0xaa, frame.speexBytes[1] = 0xbb, frame.speexBytes[2] = 0xcc;
  Packet out;
  WriteVoice(out, 258, frame);
  // Head, speaker id least significant byte first, length, bytes.
  EXPECT_EQ(ToHex(out.Datagram(0x0105)), "05 01 02 02 01 00 00 03 aa bb cc");

  Packet in;
  std::string wire = out.Datagram(0x0105);
  ASSERT_TRUE(in.Load(wire.data(), unsigned(wire.size())));
  EXPECT_EQ(in.Read8(), 2);
  uint32_t id = 0;
  SpeexFrame back;
  ASSERT_TRUE(ReadVoice(in, id, back));
  EXPECT_EQ(id, 258u);
  EXPECT_EQ(back.speexBytesLength, 3);
  EXPECT_TRUE(std::equal(back.speexBytes, back.speexBytes + 3, frame.speexBytes));
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST(VoicePayload, MalformedPayloadsAreRefused) {
  std::string bytes62, bytes63;
  for (int i = 0; i < 62; ++i) bytes62 += "5a ";
  bytes63 = bytes62 + "5a ";
  struct Case {
    const char* name;
    std::string datagram;
    bool valid;
    int length;
  };
  const Case cases[] = {
      {"62 bytes", "00 00 02 07 00 00 00 3e " + bytes62, true, 62},
      {"empty frame", "00 00 02 07 00 00 00 00", true, 0},
      {"length 63", "00 00 02 07 00 00 00 3f " + bytes63, false, 0},
      {"length 255", "00 00 02 07 00 00 00 ff " + bytes63, false, 0},
      {"promises 10, holds 5", "00 00 02 07 00 00 00 0a 01 02 03 04 05", false, 0},
      {"no length byte", "00 00 02 07 00 00 00", false, 0},
      {"cut inside the id", "00 00 02 07 00", false, 0},
  };
  for (const Case& c : cases) {
    std::string wire = Hex(c.datagram);
    Packet p;
    ASSERT_TRUE(p.Load(wire.data(), unsigned(wire.size())));
    p.Read8();
    uint32_t id = 0;
    SpeexFrame frame;
    EXPECT_EQ(ReadVoice(p, id, frame), c.valid) << c.name;
    EXPECT_EQ(frame.speexBytesLength, c.length) << c.name;
  }
}

// A frame no encoder makes is played as silence and does not disturb the speaker's
// decoder: the frames around it decode as if it had never come.
TEST(SpeexFrames, AnImpossibleLengthDecodesToSilenceAndLeavesTheDecoderAlone) {
  SpeexEncoder enc;
  std::vector<SpeexFrame> frames = Encode(enc, Noise(3 * N, 8000, 1));
  SpeexDecoder plain, disturbed;
  Samples expected = Decode(plain, frames);
  unsigned char junk[100] = {};
  PCMFrame first(disturbed, frames[0]);
  PCMFrame refused(disturbed, 100, junk);
  EXPECT_TRUE(std::all_of(refused.data, refused.data + N, [](short s) { return s == 0; }));
  PCMFrame second(disturbed, frames[1]);
  EXPECT_TRUE(std::equal(second.data, second.data + N, expected.begin() + N));
}

// Two spoken phrases made at test time, 8 kHz mono.
class Speech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    a = Speak(dir.path, "The quick brown fox jumps over the lazy dog near the river bank");
    b = Speak(dir.path, "She sells sea shells by the sea shore every summer morning", "en+f3");
  }
  void SetUp() override {
    ASSERT_GT(a.size(), 16000u) << "espeak-ng and sox must be installed";
    ASSERT_GT(b.size(), 16000u);
  }
  static Samples a, b;
};
Samples Speech::a, Speech::b;

// The codec delays the sound by a few samples; the lag with the best waveform match.
int CodecDelay(const Samples& original, const Samples& decoded) {
  const int n = int(std::min(original.size(), decoded.size())) - 400;
  int best = 0;
  double bestncc = -1;
  for (int lag = 0; lag < 400; ++lag) {
    double c = Ncc(original.data(), decoded.data() + lag, n);
    if (c > bestncc) bestncc = c, best = lag;
  }
  return best;
}

Samples From(const Samples& s, int start) { return Samples(s.begin() + start, s.end()); }

// Measure: correlation of the 20 ms RMS envelopes of the phrase and of its decoded
// version (aligned by the codec's delay). Speech that comes back recognisably keeps its
// syllable rhythm: we require 0.95; a different phrase scores far lower.
TEST_F(Speech, ASpokenPhraseComesBackRecognisably) {
  SpeexEncoder enc;
  SpeexDecoder dec;
  std::vector<SpeexFrame> frames = Encode(enc, a);
  Samples decoded = Decode(dec, frames);
  int delay = CodecDelay(a, decoded);
  double envelope = EnvelopeCorrelation(Envelope(a), Envelope(From(decoded, delay)));
  double waveform = Ncc(a.data(), decoded.data() + delay, int(decoded.size()) - delay - N);
  double other = EnvelopeCorrelation(Envelope(b), Envelope(From(decoded, delay)));
  RecordProperty("envelope_correlation", std::to_string(envelope));
  std::printf("phrase: %zu frames, delay %d samples, envelope correlation %.3f, waveform NCC %.3f, "
              "against another phrase %.3f\n",
              frames.size(), delay, envelope, waveform, other);
  EXPECT_GE(envelope, 0.95);
  EXPECT_LT(other, 0.5);
  for (const SpeexFrame& f : frames) EXPECT_TRUE(f.speexBytesLength >= 1 && f.speexBytesLength <= 62);
}

// Each speaker has a decoder state of their own, so two people talking at once decode
// exactly as each would alone; through one shared state both would be garbled. Each
// sending window likewise has its own encoder.
TEST_F(Speech, TwoSpeakersInterleavedDecodeAsEachAlone) {
  SpeexEncoder encA, encB, soloA;
  std::vector<SpeexFrame> fa, fb;
  size_t frames = std::min(a.size(), b.size()) / N;
  for (size_t i = 0; i < frames; ++i) {
    fa.emplace_back(encA, a.data() + i * N);
    fb.emplace_back(encB, b.data() + i * N);
  }
  std::vector<SpeexFrame> alone = Encode(soloA, Samples(a.begin(), a.begin() + frames * N));
  for (size_t i = 0; i < frames; ++i)
    ASSERT_TRUE(std::equal(fa[i].speexBytes, fa[i].speexBytes + fa[i].speexBytesLength, alone[i].speexBytes));

  SpeakerDecoders decoders;
  SpeexDecoder shared;
  Samples mixedA, mixedB, sharedA;
  for (size_t i = 0; i < frames; ++i) {
    PCMFrame pa(decoders.For(1001), fa[i]);
    PCMFrame pb(decoders.For(2002), fb[i]);
    mixedA.insert(mixedA.end(), pa.data, pa.data + N);
    mixedB.insert(mixedB.end(), pb.data, pb.data + N);
    PCMFrame sa(shared, fa[i]);
    PCMFrame sb(shared, fb[i]);
    sharedA.insert(sharedA.end(), sa.data, sa.data + N);
  }
  SpeexDecoder soloDecA, soloDecB;
  EXPECT_EQ(mixedA, Decode(soloDecA, fa));
  EXPECT_EQ(mixedB, Decode(soloDecB, fb));
  EXPECT_EQ(decoders.Count(), 2u);

  int delay = CodecDelay(a, mixedA);
  double own = Ncc(a.data(), mixedA.data() + delay, int(mixedA.size()) - delay - N);
  double garbled = Ncc(a.data(), sharedA.data() + delay, int(sharedA.size()) - delay - N);
  std::printf("speaker A waveform NCC: own decoder %.3f, decoder shared with B %.3f\n", own, garbled);
  EXPECT_LT(garbled, own);
}

TEST(SpeakerDecoderSet, KeepsOneStatePerSpeakerUpToItsCapacity) {
  SpeakerDecoders decoders;
  SpeexDecoder* first = &decoders.For(1);
  for (uint32_t id = 2; id <= SpeakerDecoders::kMaxSpeakers; ++id) decoders.For(id);
  EXPECT_EQ(&decoders.For(1), first);  // the same state each time; 1 is now the most recent
  EXPECT_EQ(decoders.Count(), SpeakerDecoders::kMaxSpeakers);
  SpeexDecoder* second = &decoders.For(2);
  decoders.For(9999);  // over capacity: the speaker heard longest ago (3) gives way
  EXPECT_EQ(decoders.Count(), SpeakerDecoders::kMaxSpeakers);
  EXPECT_EQ(&decoders.For(1), first);
  EXPECT_EQ(&decoders.For(2), second);
}

}  // namespace
