// Voice end to end: real peers, one process each, with real sound streams on virtual
// devices, in a five-member room whose tree is three levels deep. What one member's
// microphone hears comes out of the speakers of members two relays away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "../audio/signal.h"
#include "nodeprocess.h"
#include "support/scenario.h"
#include "voicepeers.h"

namespace {

constexpr int N = 160;       // samples per frame
constexpr int kRate = 8000;  // samples per second
constexpr int kLeadIn = kRate * 6 / 10;  // silence before each sound fed to a microphone

// Owner Ann takes Bob, Cat and Dan; Eve is redirected below one of them, so she is
// three links from the two others (Eve -> her father -> Ann -> them).
const std::vector<std::string> kMembers = {"Ann", "Bob", "Cat", "Dan", "Eve"};
const char* const kRoom = "Voices";
const char* const kPhrase = "The quick brown fox jumps over the lazy dog near the river bank";
const char* const kOtherPhrase = "She sells sea shells by the sea shore every summer morning";

double Rms(const short* s, int n) {
  double e = 0;
  for (int i = 0; i < n; ++i) e += double(s[i]) * s[i];
  return n ? std::sqrt(e / n) : 0;
}

// Power of one frequency in a stretch (Goertzel), scaled so that a sine of amplitude A
// alone gives A*A/2 like the mean power of the stretch does.
double ToneShare(const short* s, int n, double hz) {
  double w = 2 * M_PI * hz / kRate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (int i = 0; i < n; ++i) {
    double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = (s1 * s1 + s2 * s2 - c * s1 * s2) * 2 / (double(n) * n);
  double total = Rms(s, n);
  return total == 0 ? 0 : power / (total * total);
}

// A steady voiced sound: a fundamental with two weaker harmonics. A pure sine is no good
// here, because the codec, built for speech, turns some frequencies of it into a hiss.
Samples Hum(double hz, int amplitude, int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) {
    double t = 2 * M_PI * hz * i / kRate;
    s[i] = static_cast<short>(amplitude * (std::sin(t) + 0.5 * std::sin(2 * t) + 0.3 * std::sin(3 * t)) / 1.5);
  }
  return s;
}

// How well a recording carries a phrase. The recording may start the phrase anywhere,
// even inside a 20 ms frame, and the playing member inserts a frame of silence now and
// then when its ring runs dry (there is no jitter buffer), so the phrase is compared in
// half-second segments, each at its own best alignment within 100 ms of the phrase's
// overall position.
struct SpeechMatch {
  int at = 0;                       // where the phrase starts in the recording, samples
  std::vector<double> segments;     // envelope correlation of each half second
  std::vector<double> windows;      // waveform NCC of each 250 ms window with speech
  double Mean() const {
    double sum = 0;
    for (double c : segments) sum += c;
    return segments.empty() ? 0 : sum / segments.size();
  }
};

SpeechMatch CompareSpeech(const Samples& original, const Samples& recorded) {
  const int kOffsets = 8, kSegment = 25, kSlack = 5;  // frames
  std::vector<double> a = Envelope(original);
  std::vector<std::vector<double>> b;  // the recording's envelopes, one per offset in a frame
  for (int o = 0; o < kOffsets; ++o)
    b.push_back(Envelope(Samples(recorded.begin() + std::min<size_t>(o * N / kOffsets, recorded.size()), recorded.end())));
  // Best correlation of a[first, first+length) at frame lags [from, to], any offset.
  auto best = [&](int first, int length, int from, int to, int* at) {
    std::vector<double> part(a.begin() + first, a.begin() + first + length);
    double top = -1;
    for (int o = 0; o < kOffsets; ++o)
      for (int lag = std::max(from, 0); lag <= to && lag + length <= int(b[o].size()); ++lag) {
        double c = EnvelopeCorrelation(part, b[o], lag);
        if (c > top) top = c, *at = lag * N + o * N / kOffsets;
      }
    return top;
  };
  SpeechMatch m;
  best(0, int(a.size()), 0, int(b[0].size()), &m.at);
  int unused;
  for (int first = 0; first + kSegment <= int(a.size()); first += kSegment)
    m.segments.push_back(best(first, kSegment, m.at / N + first - kSlack, m.at / N + first + kSlack, &unused));
  for (int start = 0; start + 2000 <= int(original.size()); start += 2000) {
    if (Rms(original.data() + start, 2000) < 300) continue;  // pauses carry no shape
    m.windows.push_back(BestMatch(original.data() + start, 2000, recorded, m.at + start - 1600, m.at + start + 1600).ncc);
  }
  return m;
}

class VoiceAcrossTheRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string names;
    for (const auto& n : kMembers) names += " " + n;
    if (Shell(VirtualAudio("start" + names)) != 0) {
      error = "the virtual sound devices did not start";
      return;
    }
    // The same test runs on PulseAudio and on PipeWire: make sure of which one answers.
    std::string status;
    if (FILE* f = ::popen(VirtualAudio("status").c_str(), "r")) {
      char buf[512];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) status.append(buf, n);
      ::pclose(f);
    }
    std::printf("sound server: %s", status.substr(0, status.find('\n') + 1).c_str());
    const char* wanted = std::getenv("PARLIVOX_AUDIO_SERVER");
    if (wanted && std::string(wanted) == "pipewire" && status.find("on PipeWire") == std::string::npos) {
      error = "PipeWire was asked for, but this server answers: " + status;
      return;
    }
    dir = new TempDir;
    phrase = Speak(dir->path, kPhrase);
    other = Speak(dir->path, kOtherPhrase, "en+f3");
    if (phrase.size() < 2u * kRate || other.size() < 2u * kRate) {
      error = "espeak-ng and sox must be installed";
      return;
    }
    room = BuildVoiceRoom(kRoom, kMembers, &error).release();
    if (!error.empty()) return;
    speaker = kMembers[4];
    for (size_t i = 1; i <= 3 && listener.empty(); ++i)
      if (kMembers[i] != room->father.at(speaker)) listener = kMembers[i];
    std::printf("%s speaks through %s; %s listens three links away\n", speaker.c_str(),
                room->father.at(speaker).c_str(), listener.c_str());
  }
  static void TearDownTestSuite() {
    if (room) {
      for (const auto& n : room->names) std::printf("%s\n", room->AudioFigures(n).c_str());
      for (auto& p : room->peers) p->Quit();
    }
    delete room;
    delete dir;
    room = nullptr;
    dir = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(error.empty()) << error; }

  static DrivenPeer& Peer(const std::string& name) { return (*room)[name]; }

  // Feeds each file (member, file) into that member's microphone, all at once, while the
  // members in `ears` are recorded, from a little before until `tail` seconds after the
  // sound ends. The members in `talk` press "Send Voice" once their sound has begun, so a
  // slow start of the sound cannot let speaking fall silent and switch off first; the
  // files open with enough silence to keep the spoken part whole.
  static std::vector<Samples> Hear(const std::vector<std::pair<std::string, std::string>>& feeds,
                                   const std::vector<std::string>& ears, const std::vector<std::string>& talk,
                                   double tail) {
    std::vector<std::unique_ptr<Recording>> recs;
    for (const auto& e : ears) recs.push_back(std::make_unique<Recording>("spk_" + e));
    Sleep(0.3);
    std::vector<std::future<bool>> players;
    for (const auto& [member, file] : feeds)
      players.push_back(std::async(std::launch::async, [m = member, f = file] { return PlayInto(m, f); }));
    Sleep(0.3);
    for (const auto& member : talk) EXPECT_TRUE(room->ToggleVoice(member)) << member;
    for (auto& p : players) EXPECT_TRUE(p.get()) << "a sound did not play";
    Sleep(tail);
    std::vector<Samples> out;
    for (auto& r : recs) out.push_back(r->Stop());
    return out;
  }
  // Hear, for measures read off steady hums. A hum's level or balance is only good from a
  // run in which no ear decoded a frame after its made-up stand-in had played (a frame
  // late on the way): that throws the codec's decoder off a steady tone, and its level
  // may climb to twice the sender's for the rest of the tone (on speech it does not).
  // Such a run is taken again, up to twice; the last is kept whatever it held.
  static std::vector<Samples> HearSteadily(const std::vector<std::pair<std::string, std::string>>& feeds,
                                           const std::vector<std::string>& ears, const std::vector<std::string>& talk,
                                           double tail) {
    for (int attempt = 1;; ++attempt) {
      std::vector<long> before;
      for (const auto& e : ears) before.push_back(room->LateJoins(e));
      std::vector<Samples> heard = Hear(feeds, ears, talk, tail);
      std::string late;
      for (size_t i = 0; i < ears.size(); ++i) {
        long after = room->LateJoins(ears[i]);
        if (after < 0 || after != before[i]) late += " " + ears[i];
      }
      if (late.empty() || attempt == 3) return heard;
      std::printf("a frame came late at%s: the run is taken again\n", late.c_str());
      Sleep(2.5);  // the automatic switch-off, so that the next press switches on
    }
  }
  // Writes `s` after a lead-in of silence (see Hear).
  static std::string Feed(const std::string& name, const Samples& s) {
    Samples padded(kLeadIn, 0);
    padded.insert(padded.end(), s.begin(), s.end());
    std::string file = dir->path + "/" + name + ".raw";
    WriteRaw(file, padded);
    return file;
  }
  static void Sleep(double seconds) {
    DrivenPeer::WaitFor([] { return false; }, static_cast<int>(seconds * 1000));
  }

  // The hums of these tests stand in for voices, but a tone that holds steady for a second
  // or two is what noise suppression learns as background and takes out. Members who hum
  // speak with it off (as a user who plays music would), for as long as this lives.
  struct HummingMembers {
    explicit HummingMembers(std::vector<std::string> who) : names(std::move(who)) {
      for (const auto& n : names) EXPECT_TRUE(room->SetNoiseSuppression(n, false)) << n;
    }
    ~HummingMembers() {
      for (const auto& n : names) EXPECT_TRUE(room->SetNoiseSuppression(n, true)) << n;
    }
    std::vector<std::string> names;
  };

  static std::string error, speaker, listener;
  static VoiceRoom* room;
  static TempDir* dir;
  static Samples phrase, other;
};
std::string VoiceAcrossTheRoom::error, VoiceAcrossTheRoom::speaker, VoiceAcrossTheRoom::listener;
VoiceRoom* VoiceAcrossTheRoom::room = nullptr;
TempDir* VoiceAcrossTheRoom::dir = nullptr;
Samples VoiceAcrossTheRoom::phrase, VoiceAcrossTheRoom::other;

// The microphone hears a whole phrase, but nobody pressed "Send Voice": every other
// member's speaker stays silent (each 20 ms frame below RMS 50; voice would be thousands).
TEST_F(VoiceAcrossTheRoom, NothingIsHeardWhileSpeakingIsOff) {
  std::vector<std::string> ears;
  for (const auto& n : kMembers)
    if (n != speaker) ears.push_back(n);
  std::vector<Samples> heard = Hear({{speaker, Feed("phrase", phrase)}}, ears, {}, 0.8);
  for (size_t e = 0; e < ears.size(); ++e) {
    ASSERT_GT(heard[e].size(), size_t(3 * kRate)) << "recording of " << ears[e] << " ended early";
    int loud = 0;
    for (size_t f = 0; f + N <= heard[e].size(); f += N) loud += Rms(heard[e].data() + f, N) >= 50;
    EXPECT_EQ(loud, 0) << ears[e] << " heard something";
  }
}

// Measure: the correlation of 20 ms RMS envelopes of the phrase and of what the listener's
// speaker played, at the best lag. The codec alone keeps about 0.97; we require 0.85 after
// two relays and the devices' slips, and check that another phrase scores far lower. The
// 250 ms windows' waveform NCC (each at its own best alignment) is printed for reference.
TEST_F(VoiceAcrossTheRoom, APhraseCrossesTwoRelaysRecognisably) {
  ASSERT_EQ(room->Hops(speaker, listener), 3);
  std::vector<Samples> heard = Hear({{speaker, Feed("phrase", phrase)}}, {listener, speaker}, {speaker}, 3.5);
  const Samples& far = heard[0];
  const Samples& own = heard[1];

  SpeechMatch match = CompareSpeech(phrase, far), wrong = CompareSpeech(other, far);
  std::printf("phrase of %.2f s at %s (%d links), %.2f s into the recording: segment envelope correlation "
              "mean %.3f, worst %.3f; another phrase %.3f; median 250 ms window NCC %.3f (another phrase %.3f)\n",
              phrase.size() / double(kRate), listener.c_str(), room->Hops(speaker, listener), match.at / double(kRate),
              match.Mean(), *std::min_element(match.segments.begin(), match.segments.end()), wrong.Mean(),
              Median(match.windows), Median(wrong.windows));
  RecordProperty("envelope_correlation", std::to_string(match.Mean()));
  EXPECT_GE(match.Mean(), 0.9);
  EXPECT_LT(wrong.Mean(), 0.7);
  EXPECT_GE(Median(match.windows), 0.6);

  // The speaker's own speaker plays the high tone at the switch-on and, once the phrase
  // is over, the low tone of the automatic switch-off (the tones are played unencoded).
  // PulseAudio plays them sample for sample; PipeWire's graph runs at 48 kHz, and the
  // round trip through its resampler softens the sawtooths' edges and shifts them by a
  // fraction of a sample (NCC 0.92-0.98 seen). So: the shape matches closely, and the
  // tone's own frequency carries most of the power (about 0.6-0.7 for these sawtooths).
  Samples high(3 * N), low(3 * N);
  for (int i = 0; i < 3 * N; ++i) {
    high[i] = static_cast<short>((5 - i % 10) * 2000);
    low[i] = static_cast<short>((20 - i % 40) * 500);
  }
  Match on = BestMatch(high.data(), 3 * N, own, 0, int(own.size()));
  Match off = BestMatch(low.data(), 3 * N, own, 0, int(own.size()));
  EXPECT_GE(on.ncc, 0.85) << "no switch-on tone";
  EXPECT_GE(off.ncc, 0.85) << "no switch-off tone";
  if (on.at >= 0 && off.at >= 0) {
    EXPECT_GE(ToneShare(own.data() + on.at, 3 * N, 800), 0.5) << "no switch-on tone";
    EXPECT_GE(ToneShare(own.data() + off.at, 3 * N, 200), 0.5) << "no switch-off tone";
  }
  std::printf("tones on %s's own speaker: switch-on NCC %.3f, switch-off NCC %.3f\n", speaker.c_str(), on.ncc,
              off.ncc);
  EXPECT_GT(off.at - on.at, int(phrase.size())) << "speaking went off before the phrase was over";
}

// Two members speak at once, each a steady hum of its own; a third member, two and three
// links from them, hears both together: in most 100 ms windows of the overlap each hum
// holds at least 15 % of the sound's power in its fundamental (alone about 75 %, the other
// next to none).
TEST_F(VoiceAcrossTheRoom, TwoSpeakersAtOnceAreBothHeard) {
  const std::string first = "Ann", second = listener, ear = speaker;
  const double hz1 = 150, hz2 = 230;
  HummingMembers humming({first, second});
  std::vector<Samples> heard = HearSteadily({{first, Feed("one", Hum(hz1, 8000, 3 * kRate))},
                                             {second, Feed("two", Hum(hz2, 8000, 3 * kRate))}},
                                            {ear}, {first, second}, 1.0);
  const Samples& s = heard[0];

  const int w = 800;
  int loud = 0, both = 0, onlyFirst = 0, onlySecond = 0;
  for (int start = 0; start + w <= int(s.size()); start += w) {
    if (Rms(s.data() + start, w) < 1000) continue;
    ++loud;
    double a = ToneShare(s.data() + start, w, hz1), b = ToneShare(s.data() + start, w, hz2);
    if (a >= 0.15 && b >= 0.15) ++both;
    onlyFirst += b < 0.05;
    onlySecond += a < 0.05;
  }
  std::printf("%s (%d links) and %s (%d links) at %s: %d loud 100 ms windows, %d with both tones, %d with only the first, %d with only the second\n",
              first.c_str(), room->Hops(first, ear), second.c_str(), room->Hops(second, ear), ear.c_str(), loud, both,
              onlyFirst, onlySecond);
  EXPECT_GE(both, 20) << "under 2 s of the two voices together";
  EXPECT_GE(both, loud * 3 / 4);
}

// One member silences or lowers another on its own speaker only. Eve speaks; her father
// relays her to Ann. The father's choice changes what his speaker plays (50 %: about 6 dB
// lower; muted: silent) while Ann, who hears Eve only through him, hears her as before.
TEST_F(VoiceAcrossTheRoom, MuteAndVolumeActOnOneSpeakerOnly) {
  const std::string relay = room->father.at(speaker), far = "Ann";
  ASSERT_NE(relay, far);
  auto member = [&](const std::string& choice) {
    bool ok = false;
    Peer(relay).Command({"member", kRoom, speaker, choice}, &ok);
    return ok;
  };
  // The hum's level on a speaker: a high (the 90th) percentile of the 20 ms levels above
  // a tenth of the loudest. The hum comes out of the codec at one steady level (within a
  // few percent from frame to frame); whatever else happens within a run only lowers
  // frames: the edges of the spurt, and a frame lost or late on the way, which is made
  // up fading, after which the decoder comes back to full level only over a second or
  // so. A median would take such a dip for the level.
  auto level = [](const Samples& s) {
    std::vector<double> frames;
    for (size_t f = 0; f + N <= s.size(); f += N) frames.push_back(Rms(s.data() + f, N));
    if (frames.empty()) return 0.0;
    double top = *std::max_element(frames.begin(), frames.end());
    std::vector<double> loud;
    for (double r : frames)
      if (r >= top / 10 && r > 50) loud.push_back(r);
    if (loud.empty()) return 0.0;
    const size_t at = loud.size() * 9 / 10;
    std::nth_element(loud.begin(), loud.begin() + at, loud.end());
    return loud[at];
  };
  std::string hum = Feed("hum", Hum(180, 8000, 2 * kRate));
  HummingMembers humming({speaker});
  // Each run waits out the automatic switch-off (about 2.5 s after a hum this loud), so
  // that the next press switches speaking on again.
  auto run = [&] { return HearSteadily({{speaker, hum}}, {relay, far}, {speaker}, 3.0); };
  Sleep(2.5);  // the speakers of the test before fall quiet

  std::vector<Samples> full = run();
  ASSERT_TRUE(member("50"));
  std::vector<Samples> half = run();
  ASSERT_TRUE(member("mute"));
  std::vector<Samples> muted = run();
  EXPECT_TRUE(member("unmute"));
  EXPECT_TRUE(member("100"));

  double l100 = level(full[0]), l50 = level(half[0]), lmuted = level(muted[0]);
  double db = l100 > 0 && l50 > 0 ? 20 * std::log10(l50 / l100) : 0;
  std::printf("%s's speaker playing %s: %.0f at 100 %%, %.0f at 50 %% (%.2f dB), %.0f muted; %s hears %.0f, %.0f, %.0f\n",
              relay.c_str(), speaker.c_str(), l100, l50, db, lmuted, far.c_str(), level(full[1]), level(half[1]),
              level(muted[1]));
  RecordProperty("volume_50_db", std::to_string(db));
  ASSERT_GT(l100, 1000);
  EXPECT_NEAR(db, -6.0, 1.0);
  int loud = 0;
  for (size_t f = 0; f + N <= muted[0].size(); f += N) loud += Rms(muted[0].data() + f, N) >= 50;
  EXPECT_EQ(loud, 0) << relay << " heard the muted member";
  // The far member is untouched by the relay's choices.
  for (const Samples* s : {&full[1], &half[1], &muted[1]}) EXPECT_NEAR(level(*s), level(full[1]), level(full[1]) * 0.15);
}

// A room kept by a headless node: two desktop members, each one link from the node, hear
// each other's words through it, both ways. The node plays nothing; it only relays.
TEST(VoiceThroughANode, TwoMembersHearEachOtherThroughTheNodesRoom) {
  ASSERT_EQ(Shell(VirtualAudio("start Ann Bob")), 0);
  TempDir dir;
  Samples words(kLeadIn, 0);
  Samples spoken = Speak(dir.path, kPhrase);
  ASSERT_GT(spoken.size(), 2u * kRate) << "espeak-ng and sox must be installed";
  words.insert(words.end(), spoken.begin(), spoken.end());
  const std::string file = dir.path + "/words.raw";
  WriteRaw(file, words);

  NodeProcess node({"--port", "3925", "--name", "Hub", "--room", "Lobby"});
  std::unique_ptr<DrivenPeer> ann = StartVoicePeer("Ann"), bob = StartVoicePeer("Bob");
  ASSERT_TRUE(ann->Ready() && bob->Ready());
  ASSERT_TRUE(Connect(*ann, 3925));
  ASSERT_TRUE(node.WaitLine("Notification: Room created.", 5000)) << node.Output();
  ASSERT_TRUE(Connect(*bob, 3925));
  ASSERT_TRUE(JoinRoom(*ann, "Lobby"));
  ASSERT_TRUE(JoinRoom(*bob, "Lobby"));
  for (DrivenPeer* p : {ann.get(), bob.get()})
    ASSERT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*p, "Lobby", {"Hub", "Ann", "Bob"}); }))
        << p->Text("Lobby", "OutText");

  struct Way {
    DrivenPeer* speaker;
    std::string mouth, ear;
  };
  for (const Way& way : {Way{ann.get(), "Ann", "Bob"}, Way{bob.get(), "Bob", "Ann"}}) {
    SCOPED_TRACE(way.mouth + " speaks, " + way.ear + " listens");
    Recording ear("spk_" + way.ear);
    ASSERT_TRUE(ear.Started());
    std::future<bool> played = std::async(std::launch::async, [&] { return PlayInto(way.mouth, file); });
    DrivenPeer::WaitFor([] { return false; }, 300);
    ASSERT_TRUE(way.speaker->Click("Lobby", "SendVoiceButton"));
    ASSERT_TRUE(played.get());
    DrivenPeer::WaitFor([] { return false; }, 3000);  // the tail, and the automatic switch-off
    SpeechMatch m = CompareSpeech(spoken, ear.Stop());
    std::string each;
    for (double c : m.segments) each += " " + std::to_string(c).substr(0, 5);
    std::printf("%s -> Hub -> %s: mean envelope correlation %.3f over %zu half seconds:%s\n", way.mouth.c_str(),
                way.ear.c_str(), m.Mean(), m.segments.size(), each.c_str());
    // The median half second: a moment's slip of a loaded sound server spoils one, not the talk.
    EXPECT_GE(Median(m.segments), 0.9);
  }
  ann->Quit();
  bob->Quit();
}

}  // namespace
