// The feedback tones on the speaking member's own speaker, with real peers on virtual
// devices: "Send Voice" pressed again and again while the member's voice is flowing
// (the microphone is loud the whole time), and every switch-off tone must come out
// whole: 60 ms of the 200 Hz sawtooth, like every switch-on tone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../audio/signal.h"
#include "voicepeers.h"

namespace {

constexpr int N = 160;
constexpr int kRate = 8000;
constexpr int kCycles = 12;  // switch-on and switch-off pairs in one run

Samples Sawtooth(int period, int step, int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<short>((period / 2 - i % period) * step);
  return s;
}

// A loud voiced sound, so that the member stays speaking and frames keep going out.
Samples Hum(int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * 170.0 * i / kRate;
    s[i] = static_cast<short>(9000 * (std::sin(t) + 0.5 * std::sin(2 * t) + 0.3 * std::sin(3 * t)) / 1.5);
  }
  return s;
}

// The bursts of sound on a speaker that plays nothing but the tones: runs of samples,
// apart from the next by at least 25 ms of silence.
struct Burst {
  int at, length;
};
std::vector<Burst> Bursts(const Samples& s) {
  std::vector<Burst> out;
  int start = -1, last = -1;
  for (int i = 0; i < int(s.size()); ++i) {
    if (std::abs(s[i]) < 200) continue;
    if (start >= 0 && i - last > 200) {
      out.push_back({start, last - start + 1});
      start = -1;
    }
    if (start < 0) start = i;
    last = i;
  }
  if (start >= 0) out.push_back({start, last - start + 1});
  return out;
}

TEST(FeedbackTones, EverySwitchOffToneIsWholeWhileVoiceFlows) {
  std::string error;
  std::unique_ptr<VoiceRoom> room = BuildVoiceRoom("Tones", {"Ann", "Bob"}, &error);
  ASSERT_TRUE(error.empty()) << error;
  TempDir dir;
  std::string file = dir.path + "/hum.raw";
  const double seconds = 2.0 + kCycles * 1.0;
  WriteRaw(file, Hum(static_cast<int>(seconds * kRate)));

  Recording own("spk_Ann");
  std::thread player([&] { PlayInto("Ann", file); });
  // The first moments of a recording may slip (the recorder settles): the tones come later.
  DrivenPeer::WaitFor([] { return false; }, 1500);
  for (int c = 0; c < kCycles; ++c) {
    EXPECT_TRUE(room->ToggleVoice("Ann"));  // on
    DrivenPeer::WaitFor([] { return false; }, 500);
    EXPECT_TRUE(room->ToggleVoice("Ann"));  // off, with the voice still flowing
    DrivenPeer::WaitFor([] { return false; }, 450);
  }
  player.join();
  DrivenPeer::WaitFor([] { return false; }, 300);
  Samples heard = own.Stop();
  std::printf("%s\n", room->AudioFigures("Ann").c_str());

  // Tones alternate: on (800 Hz), off (200 Hz). Each must be 480 samples long (the edges
  // of a sawtooth may fall below the threshold by a sample or two, and PipeWire's
  // resampler rings on for a dozen samples past them) and match its shape over the whole
  // length (NCC; the resampler softens the edges, 0.92-0.98). A gap inside a tone lowers
  // the NCC far below that.
  const Samples high = Sawtooth(10, 2000, 3 * N), low = Sawtooth(40, 500, 3 * N);
  std::vector<Burst> bursts = Bursts(heard);
  EXPECT_EQ(bursts.size(), size_t(2 * kCycles)) << "a tone is missing, or came out in pieces";
  int whole[2] = {0, 0};
  for (size_t b = 0; b < bursts.size(); ++b) {
    // Which tone it is: the better match of the two.
    Match mh = BestMatch(high.data(), 3 * N, heard, bursts[b].at - 8, bursts[b].at + 8);
    Match ml = BestMatch(low.data(), 3 * N, heard, bursts[b].at - 8, bursts[b].at + 8);
    const bool on = mh.ncc > ml.ncc;
    const Match& m = on ? mh : ml;
    bool ok = bursts[b].length >= 3 * N - 12 && bursts[b].length <= 3 * N + 24 && m.ncc >= 0.85;
    if (ok) ++whole[on ? 0 : 1];
    std::printf("%s tone at %.3f s: %3d samples, NCC %.3f%s\n", on ? "on " : "off", bursts[b].at / double(kRate),
                bursts[b].length, m.ncc, ok ? "" : "  <- not whole");
  }
  EXPECT_EQ(whole[0], kCycles) << "switch-on tones whole";
  EXPECT_EQ(whole[1], kCycles) << "switch-off tones whole";
  for (auto& p : room->peers) p->Quit();
}

}  // namespace
