// Noise suppression and automatic gain of the sent voice: what the automatic switch-off
// measures, and what a listener hears of spoken words over steady noise fed into a
// virtual microphone, through the real capture stream, cleaning and encoder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio.h"
#include "audio/cleanvoice.h"
#include "audio/sender.h"
#include "audio/speexcodec.h"
#include "support/loopback.h"
#include "net/constants.h"
#include "net/seams.h"
#include "signal.h"

namespace {

using namespace std::chrono_literals;
constexpr int N = parlivox::kFrameSamples;
constexpr int kRate = parlivox::kSampleRate;
constexpr int kQuiet = 4000;  // the switch-off's threshold of smoothed activity

double Db(double rms) { return 20 * std::log10(std::max(rms, 1e-3) / 32768.0); }

double Rms(const short* s, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(s[i]) * s[i];
  return std::sqrt(e / n);
}

// A member talks over the steady noise of a quiet fan, then falls silent (the window's
// switch gives the speaker time once more, as a press does). Cleaned, the fan alone soon
// counts as quiet, and the switch-off can act; uncleaned it counts as talking for good.
TEST(SenderCleaning, TheSwitchOffMeasuresTheVoiceAsItIsSent) {
  TempDir dir;
  Samples words = Speak(dir.path, "The quick brown fox jumps over the lazy dog");
  ASSERT_FALSE(words.empty()) << "espeak-ng and sox must be installed";
  Samples talk(2 * kRate, 0);  // the noise alone first, as before a member speaks
  talk.insert(talk.end(), words.begin(), words.end());
  const int talked = int(talk.size()) / N;
  talk.resize(talk.size() + 4 * kRate, 0);
  Samples noise = Noise(int(talk.size()), 100, 3);
  for (size_t i = 0; i < talk.size(); ++i) talk[i] = static_cast<short>(talk[i] + noise[i]);
  int raw = 0;
  for (int i = 1; i < N; ++i) raw += std::abs(noise[i] - noise[i - 1]);

  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "suppression on" : "suppression off");
    Audio audio(Audio::Devices::None);
    SpeexEncoder encoder;
    VoiceSender sender(audio, encoder);
    sender.SetSuppression(on);
    for (int f = 0; f < int(talk.size()) / N; ++f) {
      if (f == talked) audio.averageactivity = 30000;
      audio.Process(talk.data() + f * N, nullptr);
      // One frame at a time, as the device's pace gives them, so none is dropped as stale.
      for (int i = 0; i < 2000 && sender.framesdropped.load() < uint64_t(f + 1); ++i)
        std::this_thread::sleep_for(100us);
      ASSERT_EQ(sender.framesdropped.load(), uint64_t(f + 1));
    }
    std::printf("suppression %-3s: the fan's raw activity %d a frame; smoothed activity 4 s after the words %d\n",
                on ? "on" : "off", raw, audio.averageactivity.load());
    if (on)
      EXPECT_LT(audio.averageactivity.load(), kQuiet);
    else
      EXPECT_GT(audio.averageactivity.load(), 2 * kQuiet);
  }
}

// After the sender stops, the capture measures again (a window without a sender).
TEST(SenderCleaning, CaptureMeasuresAgainOnceTheSenderIsGone) {
  Audio audio(Audio::Devices::None);
  {
    SpeexEncoder encoder;
    VoiceSender sender(audio, encoder);
  }
  Samples loud(N, 1234);
  audio.Process(loud.data(), nullptr);
  EXPECT_EQ(audio.activity.load(), 1234);
}

// A word that starts after quiet noise comes through the cleaner at once, one cleaning
// step late and no later: every 10 ms held back is 10 ms of mouth-to-ear delay.
TEST(SenderCleaning, ASoundAfterQuietComesThroughWithinOneStep) {
  for (int noise : {10, 300}) {
    SCOPED_TRACE(noise);
    NoiseSuppressor cleaner;
    Samples in = Noise(50 * N, noise, 5);
    const int onset = int(in.size()) + 37;  // not on a step's edge
    for (int i = int(in.size()); i < 60 * N; ++i)
      in.push_back(i < onset ? in[i - N] : static_cast<short>(8000 * std::sin(0.3 * i)));
    Samples out = in;
    for (int f = 0; f < 60; ++f) cleaner.Run(out.data() + f * N);
    int heard = -1;
    for (int i = onset; i < int(out.size()) && heard < 0; ++i)
      if (std::abs(out[i]) > 2000) heard = i;
    ASSERT_GE(heard, 0) << "the tone never came through";
    std::printf("noise %d: the tone came through %d samples after it began\n", noise, heard - onset);
    EXPECT_LE(heard - onset, kRate / 100 + 4);  // 10 ms
  }
}

// --- on the virtual microphone ------------------------------------------------------

std::string AudioDir() {
  const char* dir = std::getenv("PARLIVOX_AUDIO_DIR");
  return dir ? dir : "/tmp/parlivox-audio";
}

std::string VirtualAudio(const std::string& args) {
  return "PARLIVOX_AUDIO_DIR='" + AudioDir() + "' '" PARLIVOX_SOURCE_DIR "/scripts/virtual-audio' " + args;
}

using Socket = LoopbackSocket;

// What a listener decodes of the voice that one engine on mic_T sends while `file` is
// played into the microphone: every datagram, decoded in order, as one stream.
Samples SendAndHear(const std::string& file, bool suppression) {
  Audio audio;
  if (!audio.WaitReady() || !audio.dbg_mic) return {};
  SpeexEncoder encoder;
  Socket from, to;
  VoiceSender sender(audio, encoder);
  sender.SetSuppression(suppression);
  auto links = std::make_shared<VoiceLinks>();
  links->transport = std::make_shared<parlivox::UdpTransport>(from.fd);
  links->speakerid = 77;
  links->links.push_back({parlivox::Endpoint{Socket::kHost, to.port}, 9});
  sender.Publish(links);
  sender.SetSending(true);

  Samples heard;
  std::atomic<bool> done{false};
  std::thread listener([&] {
    SpeexDecoder decoder;
    unsigned char buf[2048];
    while (!done) {
      pollfd p{to.fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n;
      while ((n = ::recv(to.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        // Session number, P_VOICE, speaker id, length, the frame.
        if (n < 8 || buf[2] != 2 || buf[7] + 8 > n) continue;
        PCMFrame pcm(decoder, buf[7], buf + 8);
        heard.insert(heard.end(), pcm.data, pcm.data + N);
      }
    }
  });
  std::this_thread::sleep_for(300ms);
  Shell(VirtualAudio("play T " + file));
  std::this_thread::sleep_for(500ms);
  done = true;
  listener.join();
  sender.Stop();
  const AudioCore& core = audio.Core();
  std::printf("sent %llu frames; dropped as late: %llu by the sender, %llu at capture; device reopened %llu times\n",
              (unsigned long long)sender.framessent.load(), (unsigned long long)sender.framesdropped.load(),
              (unsigned long long)core.capturedropped.load(), (unsigned long long)core.reopens.load());
  return heard;
}

// Words with pauses between them, over steady noise from start to end. The first
// seconds are noise alone: time for the suppressor to learn it, as it has in a room
// window before the member first speaks.
struct NoisySpeech {
  Samples speech;           // the words alone, for finding where they are
  Samples mixed;            // what the microphone hears
  std::vector<int> starts;  // frame at which each word begins
  double noisedb = 0;
};

constexpr int kLeadInFrames = 3 * kRate / N;

NoisySpeech MakeNoisySpeech(const std::string& dir) {
  const char* words[] = {"The quick brown fox", "jumps over the lazy dog", "near the river bank",
                         "every summer morning"};
  constexpr int kPause = kRate * 8 / 10;
  NoisySpeech s;
  s.speech.assign(kLeadInFrames * N, 0);
  for (const char* w : words) {
    Samples spoken = Speak(dir, w);
    if (spoken.empty()) return {};
    s.starts.push_back(int(s.speech.size()) / N);
    s.speech.insert(s.speech.end(), spoken.begin(), spoken.end());
    s.speech.insert(s.speech.end(), kPause, 0);
  }
  // White noise about 15 dB under the words: a loud fan next to a laptop's microphone.
  Samples noise = Noise(int(s.speech.size()), 1400, 11);
  s.noisedb = Db(Rms(noise.data(), int(noise.size())));
  s.mixed.resize(s.speech.size());
  for (size_t i = 0; i < s.speech.size(); ++i)
    s.mixed[i] = static_cast<short>(std::clamp(s.speech[i] + noise[i], -32768, 32767));
  return s;
}

// The level of speech frames and of pause frames in `heard`: pauses are frames at least
// 100 ms away from any spoken sound, after the lead-in. A device may drop or repeat a
// little sound when it is reopened, so each stretch of words and the pause after them is
// lined up on its own, near where the whole phrase lies.
struct Levels {
  double speechdb = 0, pausedb = 0;
  int speechframes = 0, pauseframes = 0;
  double correlation = 0;  // of the whole, and below, the worst stretch's
  double worst = 1;
};

Levels Measure(const NoisySpeech& s, const Samples& heard) {
  const std::vector<double> words = Envelope(s.speech), got = Envelope(heard);
  const int frames = int(words.size()), margin = 5, slack = 15, before = 15;
  Levels l;
  int lag = 0;
  for (int k = 0; k + frames / 2 < int(got.size()); ++k) {
    double c = EnvelopeCorrelation(words, got, k);
    if (c > l.correlation) l.correlation = c, lag = k;
  }
  double speech = 0, pause = 0;
  for (size_t w = 0; w < s.starts.size(); ++w) {
    const int from = s.starts[w] - before, to = w + 1 < s.starts.size() ? s.starts[w + 1] - before : frames;
    const std::vector<double> part(words.begin() + from, words.begin() + to);
    int at = 0;
    double best = -1;
    for (int k = std::max(0, lag + from - slack); k <= lag + from + slack && k + int(part.size()) <= int(got.size()); ++k) {
      double c = EnvelopeCorrelation(part, got, k);
      if (c > best) best = c, at = k - from;
    }
    l.worst = std::min(l.worst, best);
    for (int f = std::max(from, kLeadInFrames); f < to && f + at < int(got.size()); ++f) {
      bool near = false;
      for (int g = std::max(0, f - margin); g <= std::min(frames - 1, f + margin); ++g) near = near || words[g] > 30;
      double e = got[f + at] * got[f + at];
      if (words[f] > 1000) speech += e, ++l.speechframes;
      if (!near) pause += e, ++l.pauseframes;
    }
  }
  l.speechdb = Db(std::sqrt(speech / std::max(1, l.speechframes)));
  l.pausedb = Db(std::sqrt(pause / std::max(1, l.pauseframes)));
  return l;
}

class SpokenWordsOverNoise : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    started = Shell(VirtualAudio("start T")) == 0;
    setenv("PULSE_SERVER", ("unix:" + AudioDir() + "/native").c_str(), 1);
    setenv("PULSE_SINK", "spk_T", 1);
    setenv("PULSE_SOURCE", "mic_T.monitor", 1);
    unsetenv("ALSA_CONFIG_PATH");
  }
  static bool started;
  TempDir dir;
};
bool SpokenWordsOverNoise::started = false;

TEST_F(SpokenWordsOverNoise, PausesComeOutQuieterAndWordsKeepTheirLevel) {
  ASSERT_TRUE(started) << "virtual sound devices did not start";
  NoisySpeech s = MakeNoisySpeech(dir.path);
  ASSERT_FALSE(s.mixed.empty()) << "espeak-ng and sox must be installed";
  WriteRaw(dir.path + "/mic.raw", s.mixed);

  Levels on, off;
  for (bool suppression : {false, true}) {
    Samples heard = SendAndHear(dir.path + "/mic.raw", suppression);
    ASSERT_GT(heard.size(), s.mixed.size() * 9 / 10) << "too little voice arrived";
    Levels l = Measure(s, heard);
    std::printf("suppression %-3s: words %6.1f dBFS, pauses %6.1f dBFS (noise fed at %.1f dBFS: %+.1f dB), "
                "words over pauses %.1f dB; %d word and %d pause frames, envelope match %.2f (worst stretch %.2f)\n",
                suppression ? "on" : "off", l.speechdb, l.pausedb, s.noisedb, l.pausedb - s.noisedb,
                l.speechdb - l.pausedb, l.speechframes, l.pauseframes, l.correlation, l.worst);
    EXPECT_GT(l.worst, 0.7) << "the words were not found in what was heard";
    EXPECT_GT(l.pauseframes, 50);
    (suppression ? on : off) = l;
  }
  std::printf("pauses %.1f dB quieter with suppression; words %+.1f dB\n", off.pausedb - on.pausedb,
              on.speechdb - off.speechdb);
  EXPECT_LE(on.pausedb, off.pausedb - 6);
  EXPECT_GE(on.speechdb, off.speechdb - 3);
}

}  // namespace
