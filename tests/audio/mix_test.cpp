// The engine's 20 ms step without a device: capture and activity, the saturating mix,
// and how frames reach the speaker rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "audio/audio.h"

namespace {

constexpr int N = parlivox::kFrameSamples;

PCMFrame Constant(short v) {
  PCMFrame f;
  for (short& s : f.data) s = v;
  return f;
}

std::vector<short> Step(Audio& audio, const short* in = nullptr) {
  std::vector<short> out(N, 12345);
  audio.Process(in, out.data());
  return out;
}

std::vector<short> All(short v) { return std::vector<short>(N, v); }

TEST(EngineStep, ActivityOfAFrame) {
  struct Case {
    const char* name;
    std::vector<short> in;
    int activity;
  };
  std::vector<short> alternating(N);
  for (int i = 0; i < N; ++i) alternating[i] = i % 2 ? -100 : 100;
  std::vector<short> extremes(N);
  for (int i = 0; i < N; ++i) extremes[i] = i % 2 ? -32768 : 32767;
  const Case cases[] = {
      {"zeros", All(0), 0},
      {"constant 1234", All(1234), 1234},
      {"constant -300", All(-300), 300},
      {"alternating +-100", alternating, 100 + 159 * 200},
      // Steps are taken in 32 bits: no 16-bit overflow at the extremes.
      {"alternating extremes", extremes, 32767 + 159 * 65535},
  };
  for (const Case& c : cases) {
    Audio audio(Audio::Devices::None);
    audio.Process(c.in.data(), nullptr);
    EXPECT_EQ(audio.activity, c.activity) << c.name;
  }
}

TEST(EngineStep, AverageActivityDecaysAndSettles) {
  Audio audio(Audio::Devices::None);
  std::vector<short> zeros = All(0);
  audio.averageactivity = 10000;
  audio.Process(zeros.data(), nullptr);
  EXPECT_EQ(audio.averageactivity, 9700);

  // From a manual switch-on (30000), silence falls to 3999 or less in 67 frames.
  audio.averageactivity = 30000;
  for (int i = 0; i < 66; ++i) audio.Process(zeros.data(), nullptr);
  EXPECT_GT(audio.averageactivity, 3999);
  audio.Process(zeros.data(), nullptr);
  EXPECT_LE(audio.averageactivity, 3999);

  // A steady activity A settles a little below A (the average is truncated each frame).
  std::vector<short> steady = All(5000);
  for (int i = 0; i < 1000; ++i) audio.Process(steady.data(), nullptr);
  EXPECT_GE(audio.averageactivity, 5000 - 40);
  EXPECT_LT(audio.averageactivity, 5000);
}

TEST(EngineStep, CapturedFramesQueueInOrder) {
  Audio audio(Audio::Devices::None);
  for (short v = 1; v <= 3; ++v) {
    std::vector<short> in = All(v);
    audio.Process(in.data(), nullptr);
  }
  for (short v = 1; v <= 3; ++v) {
    const PCMFrame* f = audio.instream->Get();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::vector<short>(f->data, f->data + N), All(v));
  }
  EXPECT_EQ(audio.instream->Get(), nullptr);
}

TEST(EngineStep, PlaybackOnlyNeverTouchesCapture) {
  Audio audio(Audio::Devices::None);
  audio.dbg_mic = false;
  audio.averageactivity = 30000;
  std::vector<short> loud = All(9000);
  std::vector<short> out(N);
  audio.Process(loud.data(), out.data());
  EXPECT_EQ(audio.instream->Get(), nullptr);
  EXPECT_EQ(audio.activity, 0);
  EXPECT_EQ(audio.averageactivity, 30000);
}

// Device streams hand over buffers of their own length (half frames at low latency, and
// whatever a sound server picks): the frames captured and played are the same.
TEST(EngineDevice, BuffersOfAnyLengthMakeWholeFrames) {
  constexpr int kFrames = 4;
  for (unsigned long length : {80ul, 160ul, 37ul, 400ul}) {
    SCOPED_TRACE(length);
    Audio audio(Audio::Devices::None);
    std::vector<short> ramp(kFrames * N);
    for (int i = 0; i < kFrames * N; ++i) ramp[i] = static_cast<short>(i + 1);
    for (unsigned long at = 0; at < ramp.size(); at += length)
      audio.Device(ramp.data() + at, nullptr, std::min<unsigned long>(length, ramp.size() - at));
    for (int f = 0; f < kFrames; ++f) {
      const PCMFrame* frame = audio.instream->Get();
      ASSERT_NE(frame, nullptr);
      std::vector<short> wanted(ramp.begin() + f * N, ramp.begin() + (f + 1) * N);
      EXPECT_EQ(std::vector<short>(frame->data, frame->data + N), wanted);
    }
    EXPECT_EQ(audio.instream->Get(), nullptr);

    for (short v = 1; v <= kFrames; ++v) audio.Stream(Constant(v), 7);
    std::vector<short> played(kFrames * N, 12345);
    for (unsigned long at = 0; at < played.size(); at += length)
      audio.Device(nullptr, played.data() + at, std::min<unsigned long>(length, played.size() - at));
    std::vector<short> expected;
    for (short v = 1; v <= kFrames; ++v) expected.insert(expected.end(), N, v);
    EXPECT_EQ(played, expected);
    EXPECT_EQ(audio.Core().callbacks.load(), static_cast<uint64_t>(kFrames));
  }
}

TEST(EngineMix, NoSpeakersGiveSilence) {
  Audio audio(Audio::Devices::None);
  EXPECT_EQ(Step(audio), All(0));
}

// Two speakers add up; beyond the 16-bit range the sum clips instead of wrapping
// (20000 + 20000 would wrap to -25536, a loud crack). Each speaker has two frames
// waiting, so both spurts start at the first step.
TEST(EngineMix, SpeakersAddAndSaturate) {
  struct Case {
    short a, b;
    short mixed;
  };
  const Case cases[] = {
      {1000, 2000, 3000}, {-1000, 300, -700}, {20000, 20000, 32767},
      {-20000, -20000, -32768}, {32767, 1, 32767}, {32767, -32768, -1},
  };
  for (const Case& c : cases) {
    Audio audio(Audio::Devices::None);
    for (int k = 0; k < 2; ++k) {
      audio.Stream(Constant(c.a), 1);
      audio.Stream(Constant(c.b), 2);
    }
    EXPECT_EQ(Step(audio), All(c.mixed)) << c.a << " + " << c.b;
  }
}

TEST(EngineMix, ClippingHappensOnceOnTheWholeSum) {
  Audio audio(Audio::Devices::None);
  for (int k = 0; k < 2; ++k) {
    audio.Stream(Constant(30000), 1);
    audio.Stream(Constant(30000), 2);
    audio.Stream(Constant(-30000), 3);
  }
  EXPECT_EQ(Step(audio), All(30000));
}

TEST(EngineMix, AnEmptyRingIsMarkedAndTheOthersStillPlay) {
  Audio audio(Audio::Devices::None);
  for (int k = 0; k < 2; ++k) audio.Stream(Constant(100), 1);
  for (int k = 0; k < 3; ++k) audio.Stream(Constant(200), 2);
  EXPECT_EQ(Step(audio), All(300));
  EXPECT_EQ(Step(audio), All(300));
  EXPECT_TRUE(audio.SpeakerRing(0).inuse);
  EXPECT_EQ(Step(audio), All(200));  // speaker 1 has nothing left
  EXPECT_FALSE(audio.SpeakerRing(0).inuse);
  EXPECT_TRUE(audio.SpeakerRing(1).inuse);
}

// On a clean link a talk spurt starts with its first frame; then one frame per step.
TEST(EngineMix, OneRingPerSpeakerInOrderOfArrivalWithoutPrebuffer) {
  Audio audio(Audio::Devices::None);
  audio.Stream(Constant(1), 7);
  audio.Stream(Constant(2), 7);
  audio.Stream(Constant(3), 9);
  ASSERT_EQ(audio.SpeakerCount(), 2u);
  EXPECT_EQ(audio.SpeakerRing(0).id, 7u);
  EXPECT_EQ(audio.SpeakerRing(0).Waiting(), 2);
  EXPECT_EQ(audio.SpeakerRing(1).id, 9u);
  EXPECT_EQ(Step(audio), All(4));  // speaker 9's lone frame is played at once
  EXPECT_EQ(Step(audio), All(2));
  EXPECT_EQ(Step(audio), All(0));
}

TEST(EngineMix, ASpeakerWhoOverrunsTheRingKeepsOnlyTheNewestFrame) {
  Audio audio(Audio::Devices::None);
  for (int i = 1; i <= Audio::kSpeakerFrames + 1; ++i) audio.Stream(Constant(static_cast<short>(i)), 5);
  EXPECT_EQ(Step(audio), All(Audio::kSpeakerFrames + 1));
  EXPECT_EQ(Step(audio), All(0));
}

// The list holds kMaxSpeakers rings. A new speaker beyond that takes the ring of one who
// has fallen silent (found empty by the callback); while everybody talks it is not heard.
TEST(EngineMix, BeyondCapacityASilentSpeakersRingIsHandedOver) {
  Audio audio(Audio::Devices::None);
  for (int k = 0; k < 2; ++k)
    for (unsigned id = 1; id <= Audio::kMaxSpeakers; ++id) audio.Stream(Constant(1), id);
  audio.Stream(Constant(1), 3);  // speaker 3 has a third frame
  audio.Stream(Constant(5), 1000);
  EXPECT_EQ(audio.SpeakerCount(), Audio::kMaxSpeakers);
  EXPECT_EQ(Step(audio), All(Audio::kMaxSpeakers));  // speaker 1000 not heard
  EXPECT_EQ(Step(audio), All(Audio::kMaxSpeakers));

  EXPECT_EQ(Step(audio), All(1));  // all but speaker 3 fall silent
  audio.Stream(Constant(5), 1000);
  EXPECT_EQ(audio.SpeakerCount(), Audio::kMaxSpeakers);
  EXPECT_EQ(audio.SpeakerRing(0).id, 1000u);
  EXPECT_EQ(Step(audio), All(5));
}

// A quiet frame that carries a sequence number in its first sample.
PCMFrame Marked(int seq) {
  PCMFrame f = Constant(0);
  f.data[0] = static_cast<short>(seq);
  return f;
}

// The playout buffer against a scripted network: `arrivals` frames reach the ring before
// each step. Frames carry their sequence number, so the delay is the number of frames
// produced but not yet played.
struct Playback {
  Audio audio{Audio::Devices::None};
  int produced = 0, played = -1;
  void Step(int arrivals) {
    for (int i = 0; i < arrivals; ++i) audio.Stream(Marked(++produced), 1);
    std::vector<short> out(N);
    audio.Process(nullptr, out.data());
    if (out[0] != 0) played = out[0];
  }
  int Delay() const { return produced - played; }
};

// Two frames late, then both at once (a 40 ms burst); a 1 s device stall (50 frames pile
// up). Either way the delay comes back to where it was within 2 s (100 steps).
TEST(EnginePlayout, NoRatchetAfterABurstOrAStall) {
  struct Case {
    const char* name;
    int gap;             // steps without arrivals (burst) ...
    bool deviceStalled;  // ... or steps the device did not run while frames kept coming
  };
  for (const Case c : {Case{"40 ms burst", 2, false}, Case{"1 s device stall", 50, true}}) {
    Playback p;
    for (int k = 0; k < 200; ++k) p.Step(1);
    int baseline = p.Delay();
    if (c.deviceStalled) {
      for (int k = 0; k < c.gap; ++k) p.audio.Stream(Marked(++p.produced), 1);
    } else {
      for (int k = 0; k < c.gap; ++k) p.Step(0);
      p.Step(c.gap + 1);
    }
    int worst = p.Delay();
    for (int k = 0; k < 100; ++k) p.Step(1);
    std::printf("%s: delay %d frames before, %d after the event, %d two seconds later\n", c.name, baseline, worst,
                p.Delay());
    EXPECT_GT(worst, baseline + 1) << c.name;
    EXPECT_LE(p.Delay(), baseline + 1) << c.name;
    EXPECT_GT(p.audio.Core().trimmed.load(), 0u) << c.name;
  }
}

// Dry-outs that keep coming mean real jitter: the buffer deepens instead of breaking up
// every time; once the network is steady it trims back again.
TEST(EnginePlayout, RepeatedJitterDeepensTheBuffer) {
  Playback p;
  for (int k = 0; k < 100; ++k) p.Step(1);
  int steady = p.Delay();
  uint64_t dryouts = 0;
  for (int round = 0; round < 12; ++round) {  // every 0.6 s a 40 ms hole, then the frames at once
    for (int k = 0; k < 28; ++k) p.Step(1);
    p.Step(0);
    p.Step(0);
    p.Step(3);
  }
  dryouts = p.audio.Core().dryouts.load();
  uint64_t before = dryouts;
  for (int round = 0; round < 6; ++round) {
    for (int k = 0; k < 28; ++k) p.Step(1);
    p.Step(0);
    p.Step(0);
    p.Step(3);
  }
  dryouts = p.audio.Core().dryouts.load() - before;
  EXPECT_GE(before, 3u);
  EXPECT_LT(dryouts, before / 2) << "a deeper buffer rides out the same holes";
  EXPECT_GT(p.audio.Core().playout[0].target, 1);
  EXPECT_LE(p.Delay(), steady + p.audio.Core().playout[0].target + 1);
}

// A device that hands over a backlog of captured frames in one burst (after a stall)
// gets only a few of them through; frames at the real-time pace all go.
TEST(EngineCapture, AStaleBacklogIsNotQueued) {
  AudioCore core;
  std::vector<short> in(N, 500);
  for (int k = 0; k < 40; ++k) core.Process(in.data(), nullptr, 10.0);  // 40 frames at one instant
  int queued = core.instream->Waiting();
  EXPECT_LE(queued, 7);
  EXPECT_GE(queued, 5);
  core.instream->Flush();
  for (int k = 0; k < 100; ++k) core.Process(in.data(), nullptr, 11.0 + k * 0.02);
  EXPECT_EQ(core.instream->Waiting(), 100);
  EXPECT_EQ(core.capturedropped.load(), 40u - queued);
}

}  // namespace
