// Gaps in a long tone on the virtual sound devices, at the low device latency and at
// the old fixed 0.15 s, both in one run and at the same time (two processes, two device
// sets). Each engine hears the tone on its microphone and plays every captured frame
// straight back on its speaker, so capture and playback both count.
// Run it through bench/glitch, which provides the sound daemon.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio/signal.h"
#include "audio/audio.h"
#include "voicepeers.h"

namespace {

constexpr int kRate = 8000;

// Runs of at least 5 ms of near silence inside the tone, and their total length.
void Gaps(const Samples& s, int& gaps, double& missing) {
  gaps = 0;
  missing = 0;
  long first = -1, last = -1;
  for (long i = 0; i < long(s.size()); ++i)
    if (std::abs(s[i]) > 1000) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return;
  long run = 0;
  for (long i = first; i <= last; ++i) {
    if (std::abs(s[i]) < 50) {
      ++run;
      continue;
    }
    if (run >= 40) {
      ++gaps;
      missing += run / double(kRate);
    }
    run = 0;
  }
}

int Child(const std::string& name, double latency, double seconds, const std::string& tone) {
  Audio::devicelatency = latency;
  Audio audio;
  if (!audio.WaitReady() || !audio.dbg_mic) {
    std::fprintf(stderr, "glitch_bench: FAILED: %s: no duplex stream (sound devices?)\n", name.c_str());
    return 1;
  }
  std::atomic<bool> done{false};
  std::thread loop([&] {
    while (!done)
      if (audio.WaitCaptured(100))
        while (const PCMFrame* f = audio.instream->Get()) audio.Stream(*f, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Recording rec("spk_" + name);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  uint64_t calls0 = audio.Core().callbacks;
  PlayInto(name, tone);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t calls = audio.Core().callbacks - calls0;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Samples heard = rec.Stop();
  done = true;
  loop.join();
  int gaps;
  double missing;
  Gaps(heard, gaps, missing);
  const AudioCore& c = audio.Core();
  std::printf("%-22s asked %.3f s, device reports in %.3f / out %.3f s; %.1f callbacks/s over %.0f s of tone\n"
              "%-22s gaps >= 5 ms: %d (%.0f ms in all); device flags: %llu underflow, %llu overflow; "
              "ring dry-outs %llu, frames trimmed %llu, stale captures dropped %llu\n",
              (name + (latency > 0 ? " (old 0.15 s)" : " (low latency)")).c_str(), c.suggested.load(),
              c.inputlatency.load(), c.outputlatency.load(), calls / took, seconds, "", gaps, missing * 1000,
              (unsigned long long)c.underflows, (unsigned long long)c.overflows, (unsigned long long)c.dryouts,
              (unsigned long long)c.trimmed, (unsigned long long)c.capturedropped);
  std::fflush(stdout);
  // The set-up held: the stream ran all along, and the tone came out of the speaker.
  const bool toneheard = std::any_of(heard.begin(), heard.end(), [](short v) { return std::abs(v) > 1000; });
  if (calls < static_cast<uint64_t>(took * 10) || !toneheard) {
    std::fprintf(stderr, "glitch_bench: FAILED: %s: %s; the figures above measure nothing\n", name.c_str(),
                 !toneheard ? "the tone never reached the speaker" : "the sound callback stopped running");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "child")
    return Child(argv[2], std::atof(argv[3]), std::atof(argv[4]), argv[5]);
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  if (std::system(VirtualAudio("start Low Old").c_str()) != 0) {
    std::fprintf(stderr, "the virtual sound devices did not start\n");
    return 1;
  }
  TempDir dir;
  Samples tone(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<short>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
  std::string file = dir.path + "/tone.raw";
  WriteRaw(file, tone);
  std::printf("a %.0f s 440 Hz tone through microphone, capture, playback and speaker, both settings at once:\n",
              seconds);
  std::fflush(stdout);
  std::vector<pid_t> children;
  for (auto [name, latency] : {std::pair<std::string, double>{"Low", 0}, {"Old", 0.15}}) {
    pid_t pid = fork();
    if (pid == 0) {
      for (const auto& [k, v] : DeviceEnv(name)) setenv(k.c_str(), v.c_str(), 1);
      setenv("ALSA_CONFIG_PATH", "/usr/share/alsa/alsa.conf", 1);
      std::string self = "/proc/self/exe", lat = std::to_string(latency), secs = std::to_string(seconds);
      execl(self.c_str(), argv[0], "child", name.c_str(), lat.c_str(), secs.c_str(), file.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    children.push_back(pid);
  }
  int failed = 0;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  if (failed) std::fprintf(stderr, "glitch_bench: FAILED: %d of the 2 settings did not run through\n", failed);
  return failed ? 1 : 0;
}
