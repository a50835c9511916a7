// The sound engine on real PortAudio with virtual devices: the default microphone is fed
// from a file, the default speaker is recorded to a file (scripts/virtual-audio).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio.h"
#include "signal.h"

namespace {

using namespace std::chrono_literals;
constexpr int N = parlivox::kFrameSamples;

std::string AudioDir() {
  const char* dir = std::getenv("PARLIVOX_AUDIO_DIR");
  return dir ? dir : "/tmp/parlivox-audio";
}

// One command of the virtual device script, on this test's daemon.
std::string VirtualAudio(const std::string& args) {
  return "PARLIVOX_AUDIO_DIR='" + AudioDir() + "' '" PARLIVOX_SOURCE_DIR "/scripts/virtual-audio' " + args;
}

// Every engine in this program uses device set T: mic_T is its microphone, spk_T its speaker.
class Devices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started = Shell(VirtualAudio("start T")) == 0;
    setenv("PULSE_SERVER", ("unix:" + AudioDir() + "/native").c_str(), 1);
    setenv("PULSE_SINK", "spk_T", 1);
    unsetenv("ALSA_CONFIG_PATH");
  }
  void SetUp() override {
    ASSERT_TRUE(started) << "virtual sound devices did not start";
    setenv("PULSE_SOURCE", "mic_T.monitor", 1);
  }
  static bool started;
  TempDir dir;
};
bool Devices::started = false;

// Drains the capture ring the way the room window's timer does, for `time`.
void Drain(Audio& audio, Samples& captured, std::chrono::milliseconds time) {
  auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    while (const PCMFrame* f = audio.instream->Get()) captured.insert(captured.end(), f->data, f->data + N);
    std::this_thread::sleep_for(10ms);
  }
}

// Real devices slip by a few samples now and then and settle in the first half second,
// so the signal is compared in 250 ms windows, each at its own best alignment.
TEST_F(Devices, WhatTheMicrophoneHearsArrivesInTheCaptureRing) {
  Samples signal = Noise(3 * parlivox::kSampleRate, 12000, 7);
  WriteRaw(dir.path + "/mic.raw", signal);
  Audio audio;
  ASSERT_TRUE(audio.WaitReady());
  ASSERT_TRUE(audio.dbg_mic);
  ASSERT_TRUE(audio.dbg_speaker);

  Samples captured;
  Drain(audio, captured, 300ms);
  std::atomic<bool> played{false};
  std::thread player([&] {
    Shell(VirtualAudio("play T " + dir.path + "/mic.raw"));
    played = true;
  });
  while (!played) Drain(audio, captured, 50ms);
  player.join();
  Drain(audio, captured, 600ms);

  std::vector<Match> windows = WindowMatches(signal, captured, 2000, 4000);
  std::vector<double> ncc;
  for (const Match& m : windows) ncc.push_back(m.ncc);
  std::printf("captured %zu frames; %zu windows, median NCC %.4f, worst %.4f\n", captured.size() / N,
              windows.size(), Median(ncc), *std::min_element(ncc.begin(), ncc.end()));
  EXPECT_GE(Median(ncc), 0.99);
  EXPECT_GE(FractionAtLeast(windows, 0.9), 0.9);
}

Samples Tone(int period, int amplitude, int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<short>(amplitude * std::sin(2 * M_PI * i / period));
  return s;
}

Samples Square(int period, int amplitude, int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<short>(i % period < period / 2 ? amplitude : -amplitude);
  return s;
}

std::vector<PCMFrame> Frames(const Samples& s) {
  std::vector<PCMFrame> frames(s.size() / N);
  for (size_t f = 0; f < frames.size(); ++f) std::copy_n(s.begin() + f * N, N, frames[f].data);
  return frames;
}

Samples Concat(Samples a, const Samples& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Speaker 1 says a 250 Hz tone, speaker 2 a 400 Hz tone (2 s), then both a loud square
// wave in phase (1 s). Every frame holds whole periods, so the mix is the same whichever
// callback each speaker's first frame lands in.
TEST_F(Devices, TwoSpeakersComeOutOfTheSpeakerMixedAndClipped) {
  const int toneSamples = 100 * N, squareSamples = 50 * N;
  Samples one = Concat(Tone(32, 12000, toneSamples), Square(40, 20000, squareSamples));
  Samples two = Concat(Tone(20, 12000, toneSamples), Square(40, 20000, squareSamples));
  Samples bothTones(toneSamples);
  for (int i = 0; i < toneSamples; ++i) bothTones[i] = static_cast<short>(one[i] + two[i]);

  Audio audio;
  ASSERT_TRUE(audio.WaitReady());
  ASSERT_TRUE(audio.dbg_speaker);
  std::string file = dir.path + "/spk.raw";
  std::thread recorder([&] { Shell(VirtualAudio("record T " + file + " 5.5")); });
  std::this_thread::sleep_for(800ms);
  // Frames arrive at the pace of speech, as from the network: a pile queued at once
  // would be trimmed by the playout buffer.
  std::vector<PCMFrame> f1 = Frames(one), f2 = Frames(two);
  auto next = std::chrono::steady_clock::now();
  for (size_t i = 0; i < f1.size(); ++i) {
    audio.Stream(f1[i], 1);
    audio.Stream(f2[i], 2);
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  recorder.join();
  Samples heard = ReadRaw(file);

  auto onset = std::find_if(heard.begin(), heard.end(), [](short s) { return s != 0; });
  ASSERT_NE(onset, heard.end()) << "nothing came out of the speaker";
  int start = int(onset - heard.begin());
  ASSERT_GE(int(heard.size()), start + toneSamples + squareSamples) << "the recording ended early";

  // The tones: each window matches the sum of both tones (one tone alone would score ~0.7).
  Samples tonePart(heard.begin() + start, heard.begin() + start + toneSamples);
  std::vector<Match> windows = WindowMatches(bothTones, tonePart, 2000, 2 * N);
  std::vector<double> ncc;
  for (const Match& m : windows) ncc.push_back(m.ncc);
  // The squares: 20000 + 20000 clips to the rails; wrapping in 16 bits would give -+25536.
  int rails = 0, wrapped = 0, n = 0;
  for (int i = start + toneSamples + 2 * N; i < start + toneSamples + squareSamples - 2 * N; ++i, ++n) {
    rails += heard[i] == 32767 || heard[i] == -32768;
    wrapped += std::abs(heard[i]) > 25000 && std::abs(heard[i]) < 26000;
  }
  std::printf("tones: median window NCC %.4f; squares: %d of %d samples on the rails, %d wrapped\n",
              Median(ncc), rails, n, wrapped);
  EXPECT_GE(Median(ncc), 0.99);
  EXPECT_GE(FractionAtLeast(windows, 0.95), 0.8);
  EXPECT_GE(rails, n * 8 / 10);
  EXPECT_EQ(wrapped, 0);
}

// Without a usable microphone the engine plays but never captures.
TEST_F(Devices, WithoutAMicrophoneTheEngineOnlyPlays) {
  setenv("PULSE_SOURCE", "no_such_microphone", 1);
  Audio audio;
  ASSERT_TRUE(audio.WaitReady());
  EXPECT_FALSE(audio.dbg_mic);
  ASSERT_TRUE(audio.dbg_speaker);
  ASSERT_NE(audio.stream, nullptr);
  audio.averageactivity = 30000;

  std::string file = dir.path + "/spk.raw";
  std::thread recorder([&] { Shell(VirtualAudio("record T " + file + " 2.5")); });
  std::this_thread::sleep_for(700ms);
  for (const PCMFrame& f : Frames(Square(40, 20000, 25 * N))) audio.Stream(f, 0);
  recorder.join();
  Samples heard = ReadRaw(file);
  EXPECT_EQ(*std::max_element(heard.begin(), heard.end()), 20000);
  EXPECT_EQ(*std::min_element(heard.begin(), heard.end()), -20000);
  EXPECT_EQ(audio.instream->Get(), nullptr);
  EXPECT_EQ(audio.activity, 0);
  EXPECT_EQ(audio.averageactivity, 30000);
}

// Every open room window has an engine; closing one must leave the others running.
TEST_F(Devices, EnginesComeAndGoIndependently) {
  auto first = std::make_unique<Audio>();
  Audio second;
  ASSERT_TRUE(first->WaitReady());
  ASSERT_TRUE(second.WaitReady());
  ASSERT_TRUE(first->dbg_mic);
  ASSERT_TRUE(second.dbg_mic);
  first.reset();
  Samples captured;
  Drain(second, captured, 200ms);  // what arrived before
  captured.clear();
  Drain(second, captured, 600ms);
  EXPECT_GE(captured.size() / N, 15u) << "the remaining engine stopped capturing";
  for (int i = 0; i < 3; ++i) Audio again;  // opening and closing repeatedly neither hangs nor leaks streams
}

}  // namespace
