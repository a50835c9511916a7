// Received voice on the sound side: compressed frames queued per speaker, decoded with
// that speaker's own decoder off the playback step, and made up for when one is missing.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "audio/audio.h"

namespace {

constexpr int N = parlivox::kFrameSamples;

// Voiced sound with a gliding pitch, in syllables: what the codec is built for.
std::vector<PCMFrame> Voice(int frames, double pitch0) {
  std::vector<PCMFrame> out(frames);
  double phase = 0;
  for (int f = 0; f < frames; ++f)
    for (int i = 0; i < N; ++i) {
      double t = double(f * N + i) / parlivox::kSampleRate;
      phase += 2 * M_PI * (pitch0 + 30 * std::sin(2 * M_PI * 0.7 * t)) / parlivox::kSampleRate;
      double buzz = 0;
      for (int h = 1; h <= 8; ++h) buzz += std::sin(h * phase) / h;
      out[f].data[i] = static_cast<short>(6000 * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) * buzz);
    }
  return out;
}

std::vector<SpeexFrame> Encode(const std::vector<PCMFrame>& pcm) {
  SpeexEncoder encoder;
  std::vector<SpeexFrame> frames;
  for (const PCMFrame& f : pcm) frames.emplace_back(encoder, f.data);
  return frames;
}

double Energy(const short* s) {
  double e = 0;
  for (int i = 0; i < N; ++i) e += double(s[i]) * s[i];
  return e / N;
}

// One speaker's frames through the engine, frame k arriving just before step k unless
// `lost` says otherwise; the steps' output, frame by frame.
std::vector<std::vector<short>> Play(Audio& audio, const std::vector<SpeexFrame>& frames,
                                     const std::vector<bool>& lost, int extra = 6) {
  std::vector<std::vector<short>> out;
  for (size_t k = 0; k < frames.size() + extra; ++k) {
    if (k < frames.size() && !lost[k]) audio.Receive(77, frames[k]);
    std::vector<short> o(N);
    audio.Process(nullptr, o.data());
    out.push_back(o);
  }
  return out;
}

// Without loss the engine plays exactly what a decoder of the speaker's own makes, from
// the first frame on (a clean link needs no pre-buffer), and two speakers interleaved
// each keep their own decoder.
TEST(ReceivedVoice, IsDecodedWithTheSpeakersOwnState) {
  std::vector<SpeexFrame> a = Encode(Voice(40, 120)), b = Encode(Voice(40, 210));
  std::vector<PCMFrame> cleanA, cleanB;
  {
    SpeexDecoder da, db;
    for (size_t k = 0; k < a.size(); ++k) {
      cleanA.emplace_back(da, a[k]);
      cleanB.emplace_back(db, b[k]);
    }
  }
  Audio alone(Audio::Devices::None);
  std::vector<std::vector<short>> heard = Play(alone, a, std::vector<bool>(a.size(), false));
  for (size_t k = 0; k < a.size(); ++k)
    ASSERT_EQ(heard[k], std::vector<short>(cleanA[k].data, cleanA[k].data + N)) << "frame " << k;

  Audio both(Audio::Devices::None);
  for (size_t k = 0; k < a.size() + 2; ++k) {
    if (k < a.size()) {
      both.Receive(1, a[k]);
      both.Receive(2, b[k]);
    }
    std::vector<short> o(N);
    both.Process(nullptr, o.data());
    if (k >= a.size()) continue;
    for (int i = 0; i < N; ++i) {
      int sum = cleanA[k].data[i] + cleanB[k].data[i];
      ASSERT_EQ(o[i], std::max(-32768, std::min(32767, sum))) << "frame " << k << " sample " << i;
    }
  }
}

// Frames lost inside a spurt: the decoder's guess fills their 20 ms instead of silence,
// fading out over three frames, and a fourth missing frame in a row is silent. With
// concealment off (as the benchmark compares) the same losses are holes. The end of the
// voice is a missing frame like any other: it fades out over three frames.
TEST(ReceivedVoice, MissingFramesAreMadeUpAndFadeOut) {
  std::vector<SpeexFrame> frames = Encode(Voice(60, 140));
  std::vector<bool> lost(frames.size(), false);
  lost[20] = lost[30] = true;                                          // alone
  for (size_t k = 40; k < 44; ++k) lost[k] = true;                     // four in a row
  for (bool conceal : {true, false}) {
    Audio audio(Audio::Devices::None);
    audio.SetConcealment(conceal);
    std::vector<std::vector<short>> heard = Play(audio, frames, lost);
    std::vector<double> energy;
    for (const auto& o : heard) energy.push_back(Energy(o.data()));
    size_t first = 0, last = energy.size() - 1;
    while (first < last && energy[first] == 0) ++first;
    while (last > first && energy[last] == 0) --last;
    std::vector<size_t> silent;
    for (size_t k = first; k <= last; ++k)
      if (energy[k] == 0) silent.push_back(k);
    std::printf("conceal %s: %zu silent frames inside the voice, %llu made up;", conceal ? "on " : "off", silent.size(),
                static_cast<unsigned long long>(audio.Core().concealed.load()));
    if (!silent.empty() && silent.back() >= 3)
      std::printf(" energy before the last silent one %.0f %.0f %.0f", energy[silent.back() - 3],
                  energy[silent.back() - 2], energy[silent.back() - 1]);
    std::printf("\n");
    EXPECT_EQ(last - first + 1, frames.size() + (conceal ? AudioCore::kConcealFrames : 0))
        << "the voice's length on the speaker";
    if (conceal) {
      ASSERT_EQ(silent.size(), 1u) << "a lost frame left a hole";
      size_t z = silent[0];
      EXPECT_GT(energy[z - 3], energy[z - 2]);
      EXPECT_GT(energy[z - 2], energy[z - 1]);
      EXPECT_GT(energy[z - 1], 0);
      EXPECT_EQ(audio.Core().concealed.load(), 8u);
      // The frames after each of the three gaps join on after made-up ones; the end does not.
      EXPECT_EQ(audio.Core().latejoins.load(), 3u);
    } else {
      EXPECT_EQ(silent.size(), 6u);
      EXPECT_EQ(audio.Core().concealed.load(), 0u);
      EXPECT_EQ(audio.Core().latejoins.load(), 0u);
    }
  }
}

// Frames that would set the decoder on the sound thread complaining are not queued: a
// wideband or unknown mode, or fewer bytes than the mode needs. A frame of no bytes is
// queued: it asks for a made-up frame, as a lost one would.
TEST(ReceivedVoice, FramesTheDecoderCannotReadAreNotQueued) {
  std::vector<SpeexFrame> good = Encode(Voice(5, 150));
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool queued;
  };
  std::vector<unsigned char> full(good[4].speexBytes, good[4].speexBytes + good[4].speexBytesLength);
  std::vector<unsigned char> cut(full.begin(), full.begin() + full.size() / 2);
  const Case cases[] = {
      {"an encoder's frame", full, true},
      {"the same frame cut short", cut, false},
      {"no bytes", {}, true},
      {"wideband bit set", {0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"mode 9", {9 << 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"terminator (mode 15)", {15 << 3}, false},
      {"mode 0 (silence) in one byte", {0}, true},
  };
  for (const Case& c : cases) {
    Audio audio(Audio::Devices::None);
    SpeexFrame f;
    f.speexBytesLength = static_cast<unsigned char>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), f.speexBytes);
    audio.Receive(5, f);
    bool queued = audio.Core().received.load() == 1;
    EXPECT_EQ(queued, c.queued) << c.name;
  }
}

// Waits (up to 2 s) until `done` holds; false if it never did.
template <class F>
bool Await(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

// With the decoder thread the step only mixes what that thread decoded. The frame made
// up for a missing one is made late (not in the first half of the 20 ms before the step
// that needs it: a frame may still come) but before that step, and a frame that comes
// after it was made is played instead of it. What is heard is exactly what one decoder
// makes of the frames that were played, made-up one included: a frame made up in vain
// leaves no trace in the voice that follows.
TEST(ReceivedVoice, TheDecoderThreadDecodesAheadAndMakesUpLate) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  constexpr size_t kLost = 20, kLate = 30;
  std::vector<SpeexFrame> frames = Encode(Voice(40, 160));
  std::vector<std::vector<short>> expected;
  {
    SpeexDecoder d;
    for (size_t k = 0; k < frames.size(); ++k) {
      PCMFrame pcm = k == kLost ? PCMFrame(d, 0, nullptr) : PCMFrame(d, frames[k]);
      if (k == kLost)  // the first of up to three made-up frames fades over all three
        for (int i = 0; i < N; ++i) pcm.data[i] = static_cast<short>(pcm.data[i] * (3 * N - i) / (3 * N));
      expected.emplace_back(pcm.data, pcm.data + N);
    }
  }
  Audio audio(Audio::Devices::None);
  audio.StartDecoder();
  const AudioCore& core = audio.Core();
  auto receive = [&](size_t k) {
    uint64_t decoded = core.decoded.load();
    audio.Receive(77, frames[k]);
    return Await([&] { return core.decoded.load() > decoded; });
  };
  std::vector<std::vector<short>> heard;
  Clock::time_point mixed = Clock::now();
  for (size_t k = 0; k < frames.size(); ++k) {
    if (k != kLost && k != kLate) {
      ASSERT_TRUE(receive(k)) << "frame " << k << " was not decoded";
    } else {
      // Nothing has come for this step: nothing is made up in its first half...
      std::this_thread::sleep_until(mixed + milliseconds(10));
      bool ready = core.standby[0].ready.load();
      if (Clock::now() < mixed + milliseconds(14)) {
        EXPECT_FALSE(ready) << "made up too early, frame " << k;
      }
      // ... but before the step.
      EXPECT_TRUE(Await([&] { return core.standby[0].ready.load(); })) << "frame " << k;
      if (k == kLate) {
        ASSERT_TRUE(receive(k));
      }
    }
    std::this_thread::sleep_until(mixed + milliseconds(20));
    std::vector<short> o(N);
    mixed = Clock::now();
    audio.Process(nullptr, o.data());
    heard.push_back(o);
  }
  for (size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(heard[k], expected[k]) << "frame " << k;
  EXPECT_GT(Energy(heard[kLost].data()), 0) << "the lost frame is a hole";
  EXPECT_EQ(core.concealed.load(), 1u);
  EXPECT_EQ(core.concealunused.load(), 1u) << "the late frame was not played in place of the made-up one";
  EXPECT_EQ(core.concealmissed.load(), 0u);
}

// When the steps stop (a stalled or closed device) in the middle of a spurt, the decoder
// thread makes up what it may and then rests until the next step's moment comes round
// again, instead of looking again at once, over and over.
TEST(ReceivedVoice, TheDecoderThreadRestsWhenTheStepsStop) {
  std::vector<SpeexFrame> frames = Encode(Voice(5, 150));
  Audio audio(Audio::Devices::None);
  audio.StartDecoder();
  for (const SpeexFrame& f : frames) {
    uint64_t decoded = audio.Core().decoded.load();
    audio.Receive(3, f);
    ASSERT_TRUE(Await([&] { return audio.Core().decoded.load() > decoded; }));
    std::vector<short> o(N);
    audio.Process(nullptr, o.data());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto cpu = [] {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec * 1e-9;
  };
  double before = cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  double used = cpu() - before;
  std::printf("CPU in 400 ms without steps: %.1f ms\n", used * 1000);
  EXPECT_LT(used, 0.1);
  EXPECT_TRUE(audio.Core().standby[0].ready.load()) << "nothing was made up for the step that did not come";
}

}  // namespace
