// Lost voice frames: 10 s of a speech-like signal, compressed, sent by a scripted member
// over loopback to a real room window, with frames dropped at random (0, 5, 10, 20 %) and
// in bursts of three (5 %). The room window hands each frame to its sound engine, whose
// decoder thread decodes it and makes up missing ones; the playback step is run every
// 20 ms of real time, each frame being sent halfway between two steps. What it plays is
// compared with a clean decode of every frame, 20 ms window by window, with the engine's
// concealment of missing frames on and off, on the same losses.
// Run it through bench/voiceloss, which provides the display and a network namespace.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "room/wire.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "windowbench.h"

namespace {

constexpr int N = parlivox::kFrameSamples;
constexpr int kFrames = 500;  // 10 s

// The engine of the window, open to the benchmark.
class LossWindow : public RoomWindow {
 public:
  using RoomWindow::RoomWindow;
  using RoomWindow::audio;
};

// Voiced sound with a gliding pitch, cut into syllables (four a second) with pauses
// between them, and a little breath noise throughout.
std::vector<PCMFrame> SpeechLike() {
  std::vector<PCMFrame> out(kFrames);
  std::mt19937 rng(11);
  std::normal_distribution<double> breath(0, 150);
  double phase = 0;
  for (int f = 0; f < kFrames; ++f)
    for (int i = 0; i < N; ++i) {
      double t = double(f * N + i) / parlivox::kSampleRate;
      double pitch = 110 + 50 * std::sin(2 * M_PI * 0.6 * t) + 20 * std::sin(2 * M_PI * 2.3 * t);
      phase += 2 * M_PI * pitch / parlivox::kSampleRate;
      double buzz = 0;
      for (int h = 1; h <= 12; ++h) buzz += std::sin(h * phase) * (h % 3 == 0 ? 0.8 : 1.0) / h;
      double syllable = std::max(0.0, std::sin(2 * M_PI * 4 * t));
      out[f].data[i] = static_cast<short>(7000 * syllable * buzz + breath(rng));
    }
  return out;
}

struct Condition {
  const char* name;
  double loss;
  int burst;  // frames per loss event
};

std::vector<bool> Losses(const Condition& c, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<bool> lost(kFrames, false);
  for (int k = 0; k < kFrames; ++k)
    if (u(rng) < c.loss / c.burst) {
      for (int j = 0; j < c.burst && k + j < kFrames; ++j) lost[static_cast<size_t>(k + j)] = true;
      k += c.burst - 1;
    }
  return lost;
}

double Energy(const short* s) {
  double e = 0;
  for (int i = 0; i < N; ++i) e += double(s[i]) * s[i];
  return e / N;
}

double ErrorEnergy(const short* a, const short* b) {
  double e = 0;
  for (int i = 0; i < N; ++i) e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return e / N;
}

struct Score {
  int speech = 0, holes = 0;
  double segsnr = 0;
};

// Window by window against the clean decode. The playout may play a frame earlier than
// planned (a lost frame taken up by the one waiting), so each window is compared at the
// lag, in whole frames, that fits its neighbourhood (±8 frames) best.
Score Compare(const std::vector<PCMFrame>& clean, const std::vector<std::vector<short>>& out) {
  std::vector<double> e(clean.size());
  double loudest = 0;
  for (size_t k = 0; k < clean.size(); ++k) loudest = std::max(loudest, e[k] = Energy(clean[k].data));
  auto firstLoud = [&](auto energy, size_t n) {
    for (size_t k = 0; k < n; ++k)
      if (energy(k) > loudest / 100) return static_cast<long>(k);
    return 0L;
  };
  long base = firstLoud([&](size_t k) { return Energy(out[k].data()); }, out.size()) -
              firstLoud([&](size_t k) { return e[k]; }, clean.size());
  auto err = [&](long k, long lag) {
    long j = k + lag;
    if (j < 0 || j >= long(out.size())) return e[size_t(k)];
    return ErrorEnergy(clean[size_t(k)].data, out[size_t(j)].data());
  };
  Score s;
  double snrsum = 0;
  for (long k = 0; k < long(clean.size()); ++k) {
    // Speech: within 20 dB of the loudest window.
    if (e[size_t(k)] < loudest / 100) continue;
    long best = base;
    double bestfit = 1e300;
    for (long lag = base - 3; lag <= base + 3; ++lag) {
      double fit = 0;
      for (long m = std::max(0L, k - 8); m <= std::min(long(clean.size()) - 1, k + 8); ++m) fit += err(m, lag);
      if (fit < bestfit) bestfit = fit, best = lag;
    }
    long j = k + best;
    double heard = j >= 0 && j < long(out.size()) ? Energy(out[size_t(j)].data()) : 0;
    ++s.speech;
    if (heard < e[size_t(k)] / 1000) ++s.holes;  // more than 30 dB below
    double snr = 10 * std::log10(e[size_t(k)] / std::max(err(k, best), 1e-9));
    snrsum += std::clamp(snr, -10.0, 35.0);
  }
  s.segsnr = s.speech ? snrsum / s.speech : 0;
  return s;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (int failed = windowbench::StartToolkit(argc, argv)) return failed;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    RoomWindow::sounddevices = Audio::Devices::None;
    auto* frame = new ParlivoxFrm(nullptr);
    frame->Show();
    auto room = std::make_shared<Room>();
    room->name = wxS("Loss");
    room->userid = frame->me->id;
    room->host = wxS("127.0.0.1");
    auto* w = new LossWindow(room, frame, 107, wxS("Untitled1"));
    w->Show();
    w->side->connected = true;
    frame->currentrooms.push_back(w->side);
    // As with sound devices: received frames are decoded off the playback step. With
    // --inline, the steps run back to back and decode what has come before they mix.
    const bool paced = !(argc > 1 && std::string(argv[1]) == "--inline");
    if (paced) w->audio.StartDecoder();
    std::vector<PCMFrame> speech = SpeechLike();
    SpeexEncoder encoder;
    std::vector<SpeexFrame> coded;
    for (const PCMFrame& p : speech) coded.emplace_back(encoder, p.data);
    std::vector<PCMFrame> clean;
    {
      SpeexDecoder decoder;
      for (const SpeexFrame& f : coded) clean.emplace_back(decoder, f);
    }

    // The scripted member: a plain socket, linked as a member would link.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{}, to{};
    me.sin_family = to.sin_family = AF_INET;
    me.sin_addr.s_addr = to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(frame->BoundPort());
    bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t len = sizeof me;
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    auto user = std::make_shared<User>();
    user->session = 0x101;
    wxIPV4address at;
    at.Hostname("127.0.0.1");
    at.Service(ntohs(me.sin_port));
    Session* session = frame->NewSession(user, at);
    session->SetSessionHandler(w->side);
    const std::string number = U16(session->number);
    auto send = [&](const std::string& d) {
      sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    send(number + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
    send(number + Head(P_PEER_RECORD) + UserRecord(0x5151, ntohs(me.sin_port), "Sue", "127.0.0.1"));
    PumpFor(300);

    const Condition conditions[] = {{"no loss", 0, 1},
                                    {"5 % random", 0.05, 1},
                                    {"10 % random", 0.10, 1},
                                    {"20 % random", 0.20, 1},
                                    {"5 % in bursts of 3", 0.05, 3}};
    uint32_t speaker = 1000;
    std::printf("10 s speech-like signal, %d frames; a hole is a speech window more than 30 dB below the clean "
                "decode; segmental SNR against the clean decode (per window clamped to -10..35 dB)\n",
                kFrames);
    std::printf("%-20s %7s | %-24s | %-24s\n", "loss", "lost", "holes: concealed / silent", "seg. SNR dB: concealed / silent");
    for (size_t c = 0; c < std::size(conditions); ++c) {
      std::vector<bool> lost = Losses(conditions[c], 7 + static_cast<unsigned>(c));
      Score scores[2];
      int nlost = static_cast<int>(std::count(lost.begin(), lost.end(), true));
      for (int conceal = 1; conceal >= 0; --conceal) {
        ++speaker;  // a fresh speaker: a decoder and a playout of its own
        w->audio.SetConcealment(conceal);
        std::vector<std::vector<short>> out;
        using Clock = std::chrono::steady_clock;
        Clock::time_point step = Clock::now();
        for (int k = 0; k < kFrames + 10; ++k) {
          // The window's event loop runs until halfway to the step, then the frame is
          // sent and handed to the engine, then the loop runs until the step.
          if (paced) PumpUntil([&] { return Clock::now() >= step + std::chrono::milliseconds(10); }, 100);
          if (k < kFrames && !lost[size_t(k)]) {
            Packet message;
            WriteVoice(message, speaker, coded[size_t(k)]);
            send(number + std::string(reinterpret_cast<const char*>(message.data), message.Size()));
            uint64_t before = w->audio.Core().received.load();
            PumpUntil([&] { return w->audio.Core().received.load() > before; }, 1000);
          }
          if (paced) PumpUntil([&] { return Clock::now() >= step + std::chrono::milliseconds(20); }, 100);
          step = Clock::now();
          std::vector<short> o(N);
          w->audio.Process(nullptr, o.data());
          out.push_back(o);
        }
        for (int k = 0; k < 20; ++k) {  // the spurt ends
          if (paced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::vector<short> o(N);
          w->audio.Process(nullptr, o.data());
        }
        scores[conceal] = Compare(clean, out);
      }
      char holes[64], snr[64];
      std::snprintf(holes, sizeof holes, "%5.1f %% / %5.1f %%", 100.0 * scores[1].holes / std::max(1, scores[1].speech),
                    100.0 * scores[0].holes / std::max(1, scores[0].speech));
      std::snprintf(snr, sizeof snr, "%6.2f / %6.2f", scores[1].segsnr, scores[0].segsnr);
      std::printf("%-20s %3d/%d | %-24s | %-24s   (%d speech windows)\n", conditions[c].name, nlost, kFrames, holes,
                  snr, scores[1].speech);
    }
    std::printf("engine: %llu frames made up and played, %llu made up but the frame came in time, %llu dry-outs "
                "with nothing made up in time, %llu dry-outs, %llu trimmed\n",
                static_cast<unsigned long long>(w->audio.Core().concealed.load()),
                static_cast<unsigned long long>(w->audio.Core().concealunused.load()),
                static_cast<unsigned long long>(w->audio.Core().concealmissed.load()),
                static_cast<unsigned long long>(w->audio.Core().dryouts.load()),
                static_cast<unsigned long long>(w->audio.Core().trimmed.load()));
    close(fd);
    frame->Close(true);
    PumpFor(200);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
