// Voice engine costs: the sound callback's step against its 20 ms budget, our codec
// wrappers against bare libspeex loops doing the same work, and the cleaning of the
// microphone's frames before they are encoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <thread>
#include <speex/speex.h>
#include <vector>

#include "audio/audio.h"
#include "audio/cleanvoice.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"

namespace {

constexpr int N = parlivox::kFrameSamples;

// Ten seconds of something voice-like: a harmonic-rich buzz with a gliding pitch, shaped
// into syllables, plus a little breath noise. Enough to keep the codec in its usual modes.
const std::vector<PCMFrame>& Voice() {
  static std::vector<PCMFrame> frames = [] {
    std::vector<PCMFrame> out(500);
    std::mt19937 rng(5);
    std::normal_distribution<double> breath(0, 300);
    double phase = 0;
    for (size_t f = 0; f < out.size(); ++f) {
      for (int i = 0; i < N; ++i) {
        double t = double(f * N + i) / parlivox::kSampleRate;
        double pitch = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
        phase += 2 * M_PI * pitch / parlivox::kSampleRate;
        double buzz = 0;
        for (int h = 1; h <= 12; ++h) buzz += std::sin(h * phase) / h;
        double syllable = std::max(0.0, std::sin(2 * M_PI * 4 * t));
        out[f].data[i] = static_cast<short>(6000 * syllable * buzz + breath(rng));
      }
    }
    return out;
  }();
  return frames;
}

// One callback step with `speakers` talking at once: before each step every speaker's
// ring gets its next frame, as from the network (untimed: that is the window thread's
// work); only Process is timed, playout buffer rules included. The share of the 20 ms
// budget is printed beside the time.
void Callback(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  constexpr int kBatch = 500;
  Audio audio(Audio::Devices::None);
  const std::vector<PCMFrame>& voice = Voice();
  short out[N];
  double seconds = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    double batch = 0;
    for (int k = 0; k < kBatch; ++k) {
      for (int s = 0; s < speakers; ++s) audio.Stream(voice[(k + s) % voice.size()], s + 1);
      auto start = std::chrono::steady_clock::now();
      audio.Process(voice[k % voice.size()].data, out);
      benchmark::DoNotOptimize(out);
      batch += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetIterationTime(batch);
    seconds += batch;
    steps += kBatch;
  }
  // The set-up held: every speaker kept its ring, and the mix was not silence.
  if (audio.SpeakerCount() != static_cast<unsigned>(speakers))
    state.SkipWithError("the engine does not hold one ring per speaker");
  else if (std::none_of(out, out + N, [](short v) { return v != 0; }))
    state.SkipWithError("the callback mixed silence");
  double per = seconds / double(steps);
  state.counters["ns_per_callback"] = per * 1e9;
  state.counters["budget_percent"] = per / 0.020 * 100;
}
BENCHMARK(Callback)->Arg(1)->Arg(8)->Arg(32)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<SpeexFrame> EncodedVoice();

// The same with the frames as they come off the network: compressed, decoded with each
// speaker's own decoder by the engine's decoder thread (untimed: it is not the
// callback), then mixed by the timed step.
void CallbackReceived(benchmark::State& state) {
  const int speakers = static_cast<int>(state.range(0));
  constexpr int kBatch = 500;
  Audio audio(Audio::Devices::None);
  audio.StartDecoder();
  static const std::vector<SpeexFrame> coded = EncodedVoice();
  const std::vector<PCMFrame>& voice = Voice();
  short out[N];
  double seconds = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    double batch = 0;
    for (int k = 0; k < kBatch; ++k) {
      for (int s = 0; s < speakers; ++s) audio.Receive(s + 1, coded[(k + s) % coded.size()]);
      const AudioCore& core = audio.Core();
      for (int spin = 0; core.decoded.load() < core.received.load(); ++spin) {
        if (spin > 2000000) {
          state.SkipWithError("the decoder thread did not decode what was received");
          return;
        }
        std::this_thread::yield();
      }
      auto start = std::chrono::steady_clock::now();
      audio.Process(voice[k % voice.size()].data, out);
      benchmark::DoNotOptimize(out);
      batch += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetIterationTime(batch);
    seconds += batch;
    steps += kBatch;
  }
  if (audio.SpeakerCount() != static_cast<unsigned>(speakers))
    state.SkipWithError("the engine does not hold one ring per speaker");
  else if (std::none_of(out, out + N, [](short v) { return v != 0; }))
    state.SkipWithError("the callback mixed silence");
  double per = seconds / double(steps);
  state.counters["ns_per_callback"] = per * 1e9;
  state.counters["budget_percent"] = per / 0.020 * 100;
}
// A fixed count of steps: the untimed decoding takes far longer than the timed step,
// so iterations chosen by the timed share alone would run for minutes.
BENCHMARK(CallbackReceived)->Arg(1)->Arg(8)->Arg(32)->Iterations(20)->UseManualTime()->Unit(benchmark::kMicrosecond);

void EncodeParlivox(benchmark::State& state) {
  const std::vector<PCMFrame>& voice = Voice();
  SpeexEncoder enc;
  size_t i = 0;
  unsigned bytes = 0;
  for (auto _ : state) {
    SpeexFrame f(enc, voice[i++ % voice.size()].data);
    benchmark::DoNotOptimize(f.speexBytes);
    bytes = f.speexBytesLength;
  }
  if (bytes == 0) state.SkipWithError("the encoder gave empty frames");
}
BENCHMARK(EncodeParlivox);

void EncodeBareSpeex(benchmark::State& state) {
  std::vector<PCMFrame> voice = Voice();
  SpeexBits bits;
  speex_bits_init(&bits);
  void* st = speex_encoder_init(&speex_nb_mode);
  int vbr = 1;
  float quality = 8;
  speex_encoder_ctl(st, SPEEX_SET_VBR, &vbr);
  speex_encoder_ctl(st, SPEEX_SET_VBR_QUALITY, &quality);
  char bytes[200];
  size_t i = 0;
  for (auto _ : state) {
    speex_bits_reset(&bits);
    speex_encode_int(st, voice[i++ % voice.size()].data, &bits);
    int n = speex_bits_nbytes(&bits);
    speex_bits_write(&bits, bytes, n);
    benchmark::DoNotOptimize(bytes);
  }
  speex_encoder_destroy(st);
  speex_bits_destroy(&bits);
}
BENCHMARK(EncodeBareSpeex);

std::vector<SpeexFrame> EncodedVoice() {
  SpeexEncoder enc;
  std::vector<SpeexFrame> frames;
  for (const PCMFrame& f : Voice()) frames.emplace_back(enc, f.data);
  return frames;
}

void DecodeParlivox(benchmark::State& state) {
  std::vector<SpeexFrame> frames = EncodedVoice();
  SpeexDecoder dec;
  size_t i = 0;
  bool sound = false;
  for (auto _ : state) {
    PCMFrame pcm(dec, frames[i++ % frames.size()]);
    benchmark::DoNotOptimize(pcm.data);
    sound = sound || std::any_of(pcm.data, pcm.data + N, [](short v) { return v != 0; });
  }
  if (!sound) state.SkipWithError("the decoder gave only silence");
}
BENCHMARK(DecodeParlivox);

void DecodeBareSpeex(benchmark::State& state) {
  std::vector<SpeexFrame> frames = EncodedVoice();
  SpeexBits bits;
  speex_bits_init(&bits);
  void* st = speex_decoder_init(&speex_nb_mode);
  short out[N];
  size_t i = 0;
  for (auto _ : state) {
    const SpeexFrame& f = frames[i++ % frames.size()];
    speex_bits_read_from(&bits, reinterpret_cast<const char*>(f.speexBytes), f.speexBytesLength);
    speex_decode_int(st, &bits, out);
    benchmark::DoNotOptimize(out);
  }
  speex_decoder_destroy(st);
  speex_bits_destroy(&bits);
}
BENCHMARK(DecodeBareSpeex);

// Noise suppression and automatic gain of one captured frame: the voice with steady
// noise under it, so that the suppressor has something to take out.
void NoiseSuppression(benchmark::State& state) {
  std::vector<PCMFrame> frames = Voice();
  std::mt19937 rng(9);
  std::normal_distribution<double> hiss(0, 800);
  for (PCMFrame& f : frames)
    for (short& v : f.data) v = static_cast<short>(std::clamp(v + hiss(rng), -32768.0, 32767.0));
  NoiseSuppressor cleaner;
  PCMFrame frame;
  size_t i = 0;
  for (auto _ : state) {
    frame = frames[i++ % frames.size()];
    cleaner.Run(frame.data);
    benchmark::DoNotOptimize(frame.data);
  }
}
BENCHMARK(NoiseSuppression);

// The console report, followed by the callback's share of its budget and our wrappers'
// cost relative to the bare loops (CPU time, which a busy machine disturbs less). With
// repetitions, the median of each benchmark is used.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}  // no colours: the figures end up in logs

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) {
        std::fprintf(stderr, "audio_bench: FAILED: %s: %s\n", r.benchmark_name().c_str(), r.error_message.c_str());
        ++failed;
      }
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      Figures& f = figures[r.run_name.function_name + "/" + r.run_name.args];
      auto ns = r.counters.find("ns_per_callback");
      double callback = ns != r.counters.end() ? ns->second.value : 0;
      if (median || !f.median) f = {r.GetAdjustedCPUTime(), callback, median};
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    auto clean = figures.find("NoiseSuppression/");
    if (clean != figures.end())
      std::printf("Noise suppression per frame (voice sender thread): %.2f us = %.3f %% of a 20 ms frame\n",
                  clean->second.cpu / 1000, clean->second.cpu / 20e6 * 100);
    for (const auto& [name, f] : figures)
      if (f.callback > 0)
        std::printf("%-12s %8.3f us per 20 ms callback = %.4f %% of the budget\n", name.c_str(), f.callback / 1000,
                    f.callback / 20e6 * 100);
    for (const char* what : {"Encode", "Decode"}) {
      auto ours = figures.find(std::string(what) + "Parlivox/");
      auto bare = figures.find(std::string(what) + "BareSpeex/");
      if (ours != figures.end() && bare != figures.end())
        std::printf("%s per frame: ours %.2f us, bare libspeex %.2f us, ratio %.3f\n", what, ours->second.cpu / 1000,
                    bare->second.cpu / 1000, ours->second.cpu / bare->second.cpu);
    }
  }

 private:
  struct Figures {
    double cpu = 0;       // per iteration, in the run's time unit (ns for the codec)
    double callback = 0;  // ns per callback step, for the callback benchmarks
    bool median = false;
  };
  std::map<std::string, Figures> figures;

 public:
  int failed = 0;  // benchmarks whose set-up did not hold
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.failed ? 1 : 0;
}
