// Sound engine: the process's audio thread that opens and closes streams, the real-time
// callback with its playout buffers, and the hand-over of frames to the speaker rings.
#include "audio/audio.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <speex/speex.h>

namespace {

constexpr double kKeepAverage = 0.97;  // weight of the old average per frame

// Playout buffer, in callbacks (20 ms each).
constexpr int kPrebufferWait = 2;    // a spurt's first frames wait at most this long for the target
constexpr int kWindow = 25;          // depth is judged over 0.5 s
constexpr int kIdleCalls = 10;       // 200 ms without frames ends a spurt
constexpr int kHighWater = 6;        // this far above target (a stall) drops the excess at once
constexpr int kMaxTarget = 8;
constexpr uint64_t kRaiseSpan = 500;   // three dry-outs within 10 s mean real jitter
constexpr uint64_t kRaiseGap = 50;     // at most one raise per second
constexpr uint64_t kDecaySpan = 1500;  // 30 s without a dry-out lowers the target again
constexpr int kQuietSum = 160 * 256;   // a frame whose mean |sample| is below 256 counts as quiet

// Capture: how far ahead of real time the device may hand over frames (its normal bursts
// stay well below) before the surplus counts as a stale backlog and is not sent.
constexpr double kCaptureBacklog = 6;

double Monotonic() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void Discard(const char*, int, const char*, int, const char*, ...) {}
void DiscardText(const char*) {}

// The sound libraries print scores of lines while probing devices that do not exist.
// They are looked up at run time because they are only PortAudio's dependencies, not ours.
void QuietSoundLibraries() {
  using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
  using AlsaSetHandler = int (*)(AlsaHandler);
  using JackSetFunction = void (*)(void (*)(const char*));
  if (auto set = reinterpret_cast<AlsaSetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
    set(Discard);
  for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<JackSetFunction>(dlsym(RTLD_DEFAULT, name))) set(DiscardText);
  }
}

PaStreamParameters Mono16(PaDeviceIndex device, double latency) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  p.suggestedLatency = latency;
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

// Samples per device buffer: whole frames at the fallback, as streams were always
// opened, half frames below it.
unsigned long DeviceSamples(double latency) {
  return latency < Audio::kFallbackLatency ? Audio::kLowDeviceSamples : parlivox::kFrameSamples;
}

void OpenDevices(const std::shared_ptr<AudioCore>& core, double requested);
void CloseDevices(const std::shared_ptr<AudioCore>& core);
void Reopen(AudioCore& core, double latency);

// The one thread of the process that talks to PortAudio. The library is initialised once,
// on the first open, and terminated when the process ends; opening, starting, stopping
// and closing streams take tens of milliseconds and would otherwise stall the window.
class AudioThread {
 public:
  static AudioThread& Instance() {
    static AudioThread thread;
    return thread;
  }
  void Post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> guard(lock);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }
  // Streams to watch for glitches (audio thread only).
  void Watch(const std::shared_ptr<AudioCore>& core) { watched.push_back(core); }
  // True once PortAudio is usable; false when the sound system failed to start.
  bool Initialized() {
    if (!tried) {
      tried = true;
      QuietSoundLibraries();
      initialized = Pa_Initialize() == paNoError;
    }
    return initialized;
  }

 private:
  AudioThread() : thread([this] { Run(); }) {}
  ~AudioThread() {
    Post(nullptr);  // the end mark: every job before it still runs
    thread.join();
  }
  void Run() {
    for (;;) {
      std::function<void()> job;
      bool have = false;
      {
        std::unique_lock<std::mutex> guard(lock);
        have = wake.wait_for(guard, std::chrono::milliseconds(250), [this] { return !jobs.empty(); });
        if (have) {
          job = std::move(jobs.front());
          jobs.pop_front();
        }
      }
      if (have && !job) break;
      if (job) job();
      Check();
    }
    if (initialized) Pa_Terminate();
  }
  // A device that reports an underflow or overflow has, in most sound servers, quietly
  // grown its own buffer, and keeps the extra delay for the life of the stream. Such a
  // stream is opened afresh; if it glitches again soon after, at twice the latency (up
  // to the fallback), since the machine cannot keep the lower one.
  void Check() {
    double now = Monotonic();
    if (now - lastcheck < 0.25) return;
    lastcheck = now;
    for (auto it = watched.begin(); it != watched.end();) {
      std::shared_ptr<AudioCore> core = it->lock();
      if (!core || !core->stream.load()) {
        it = watched.erase(it);
        continue;
      }
      ++it;
      AudioCore::Watch& w = core->watch;
      uint64_t glitches = core->underflows.load() + core->overflows.load();
      uint64_t fresh = glitches - w.seenglitches;
      // A stall of the sound server leaves its buffers full of old sound as well.
      uint64_t stalls = core->stalls.load();
      bool stalled = stalls != w.seenstalls;
      // A reopen is a gap of tens of milliseconds in what is playing: after a glitch it
      // waits (the glitches stay counted) until nothing louder than the pauses of a
      // voice has been played for a moment, so that it cuts no tone and no word. Old
      // sound after a stall goes at once.
      if (!stalled && fresh > 0 && core->callbacks.load() - core->lastsound.load() < kQuietCalls) continue;
      w.seenglitches = glitches;
      w.seenstalls = stalls;
      // The first moments of a stream settle the device; and reopening more than once
      // per few seconds would itself be heard.
      if ((fresh == 0 && !stalled) || now - w.openedat < kSettle || now - w.lastreopen < kReopenGap) continue;
      double latency = w.latency;
      if (fresh > 0 && now - w.lastreopen < kStepUpWithin) latency = std::min(latency * 2, Audio::kFallbackLatency);
      Reopen(*core, latency);
      w.lastreopen = now;
    }
  }
  static constexpr double kSettle = 1.0, kReopenGap = 3.0, kStepUpWithin = 15.0;
  static constexpr uint64_t kQuietCalls = 10;  // 200 ms of silence on the speaker
  std::vector<std::weak_ptr<AudioCore>> watched;
  double lastcheck = 0;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool tried = false, initialized = false;  // the audio thread's own
  std::thread thread;
};

// On the audio thread: streams that have just started become the core's, and the
// watch over their glitches begins afresh.
void Adopt(AudioCore& c, PaStream* out, PaStream* in, double latency) {
  if (const PaStreamInfo* info = Pa_GetStreamInfo(out)) c.outputlatency = info->outputLatency;
  const PaStreamInfo* info = in ? Pa_GetStreamInfo(in) : nullptr;
  c.inputlatency = info ? info->inputLatency : 0;
  c.suggested = latency;
  c.watch.latency = latency;
  c.watch.openedat = Monotonic();
  c.watch.seenglitches = c.underflows.load() + c.overflows.load();
  c.capture = in;
  c.stream = out;
}

// One direction of the default devices, opened but not started; null when refused.
// Capture and playback are separate streams: in one duplex stream the device thread
// takes a buffer of each per turn, so every time it is held up the microphone's queue
// grows for good (and the device keeps a longer playback queue as well). Apart, the
// capture stream drains whatever waits as soon as it runs again.
PaStream* OpenOne(AudioCore& c, bool input, double latency) {
  PaStreamParameters p = Mono16(input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice(), latency);
  if (p.device == paNoDevice) return nullptr;
  PaStream* s = nullptr;
  if (Pa_OpenStream(&s, input ? &p : nullptr, input ? nullptr : &p, parlivox::kSampleRate, DeviceSamples(latency),
                    paNoFlag, Audio::PortAudioCallback, &c) != paNoError)
    return nullptr;
  return s;
}

void Close(PaStream* s) {
  if (!s) return;
  // After Pa_StopStream returns no callback runs.
  Pa_StopStream(s);
  Pa_CloseStream(s);
}

// Starts the streams just opened; false (both closed) when playback does not start.
// A microphone that does not start leaves playback only.
bool Start(AudioCore& c, PaStream* out, PaStream*& in) {
  // Flags first: the callbacks read them from their first call on.
  c.dbg_mic = in != nullptr;
  c.dbg_speaker = true;
  if (Pa_StartStream(out) != paNoError) {
    Pa_CloseStream(out);
    if (in) Pa_CloseStream(in);
    return false;
  }
  if (in && Pa_StartStream(in) != paNoError) {
    Pa_CloseStream(in);
    in = nullptr;
    c.dbg_mic = false;
  }
  return true;
}

// On the audio thread. Playback with capture, each first at the low latency and then
// at the fallback, then playback alone; anything less is silent. No state is ever
// reported to the user: a window without a microphone simply sends nothing.
void OpenDevices(const std::shared_ptr<AudioCore>& core, double requested) {
  AudioCore& c = *core;
  auto finish = [&c](bool mic, bool speaker) {
    c.dbg_mic = mic;
    c.dbg_speaker = speaker;
    c.ready.store(true, std::memory_order_release);
  };
  if (!AudioThread::Instance().Initialized()) return finish(false, false);
  PaDeviceIndex indev = Pa_GetDefaultInputDevice(), outdev = Pa_GetDefaultOutputDevice();
  if (outdev == paNoDevice) return finish(false, false);
  double low = requested;
  if (low <= 0) {
    // The lowest the device itself names, but never below what we know runs clean.
    low = Audio::kLowLatency;
    if (const PaDeviceInfo* info = Pa_GetDeviceInfo(outdev)) low = std::max(low, info->defaultLowOutputLatency);
    if (indev != paNoDevice)
      if (const PaDeviceInfo* info = Pa_GetDeviceInfo(indev)) low = std::max(low, info->defaultLowInputLatency);
  }
  std::vector<double> latencies{low};
  if (low != Audio::kFallbackLatency) latencies.push_back(Audio::kFallbackLatency);
  // A sound server that is slow to answer (a busy machine) can refuse every open at
  // once; one more round a little later may get through.
  for (int round = 0; round < 2; ++round) {
    if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (bool withmic : {true, false}) {
      if (withmic && indev == paNoDevice) continue;
      for (double latency : latencies) {
        PaStream* in = withmic ? OpenOne(c, true, latency) : nullptr;
        if (withmic && !in) continue;
        PaStream* out = OpenOne(c, false, latency);
        if (!out) {
          if (in) Pa_CloseStream(in);
          continue;
        }
        if (!Start(c, out, in)) continue;
        Adopt(c, out, in, latency);
        c.ready.store(true, std::memory_order_release);
        AudioThread::Instance().Watch(core);
        return;
      }
    }
  }
  finish(false, false);
}

// On the audio thread; the core stays alive until the streams are closed.
void CloseDevices(const std::shared_ptr<AudioCore>& core) {
  Close(core->capture.exchange(nullptr));
  Close(core->stream.exchange(nullptr));
}

// On the audio thread: the same devices, afresh, at `latency`. The flags stay as they
// were; the callbacks see a short gap.
void Reopen(AudioCore& c, double latency) {
  PaStream* old = c.stream.exchange(nullptr);
  if (!old) return;
  bool withmic = c.dbg_mic.load();
  Close(c.capture.exchange(nullptr));
  Close(old);
  // No callback runs now: the new streams' first ones are no stall, and no half frame
  // of the old microphone's samples is carried over. The rest of the frame being played
  // is: it has been mixed and not yet heard (the start of a tone, a word), and dropping
  // it would cut that short.
  c.lastcallback = c.lastcapture = -1;
  c.infill = 0;
  PaStream* in = withmic ? OpenOne(c, true, latency) : nullptr;
  PaStream* out = OpenOne(c, false, latency);
  if (!out) {
    if (in) Pa_CloseStream(in);
    c.dbg_mic = false;
    return;
  }
  if (!Start(c, out, in)) return;
  c.watch.seenstalls = c.stalls.load();
  c.reopens.fetch_add(1);
  Adopt(c, out, in, latency);
}

}  // namespace

double Audio::devicelatency = 0;

AudioCore::AudioCore() : instream(std::make_unique<PCMFrameRingStream>(kCaptureFrames)) {
  sem_init(&captured, 0, 0);
  sem_init(&decodewake, 0, 0);
  for (std::atomic<int>& g : gain) g.store(100, std::memory_order_relaxed);
}

AudioCore::~AudioCore() {
  sem_destroy(&captured);
  sem_destroy(&decodewake);
}

Audio::Audio(Devices devices, bool openlater) : core(std::make_shared<AudioCore>()) {
  if (devices == Devices::None) {
    core->ready = true;
    return;
  }
  core->dbg_mic = core->dbg_speaker = false;
  wanted = true;
  StartDecoder();
  if (!openlater) Open();
}

void Audio::StartDecoder() {
  if (decoder.joinable()) return;
  core->threaded.store(true, std::memory_order_release);
  AudioCore* c = core.get();
  decoder = std::thread([c] { c->RunDecoder(); });
}

void Audio::Open() {
  if (!wanted || opened) return;
  opened = true;
  double requested = devicelatency;
  std::shared_ptr<AudioCore> c = core;
  AudioThread::Instance().Post([c, requested] { OpenDevices(c, requested); });
}

// Hands the stream to the audio thread to stop and close; the window goes on at once.
Audio::~Audio() {
  if (decoder.joinable()) {
    // At most one pass of decoding to wait for.
    core->decoderstop.store(true);
    sem_post(&core->decodewake);
    decoder.join();
  }
  if (!opened) return;
  std::shared_ptr<AudioCore> c = std::move(core);
  AudioThread::Instance().Post([c] { CloseDevices(c); });
}

bool Audio::WaitReady(int ms) const {
  for (int waited = 0; !core->ready.load(std::memory_order_acquire); waited += 2) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Audio::WaitCaptured(int ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += (ms % 1000) * 1000000L;
  until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000L;
  until.tv_nsec %= 1000000000L;
  while (sem_clockwait(&core->captured, CLOCK_MONOTONIC, &until) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Real-time: runs on the device threads (one for capture, one for playback) once per
// device buffer (10 or 20 ms).
int Audio::PortAudioCallback(const void* inputBuffer, void* outputBuffer, unsigned long framesPerBuffer,
                             const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags statusFlags, void* userData) {
  auto* core = static_cast<AudioCore*>(userData);
  if (statusFlags & paOutputUnderflow) core->underflows.fetch_add(1, std::memory_order_relaxed);
  if (statusFlags & paInputOverflow) core->overflows.fetch_add(1, std::memory_order_relaxed);
  double now = Monotonic();
  // Capture and playback run on threads of their own, each with its own clock.
  double& last = outputBuffer ? core->lastcallback : core->lastcapture;
  if (last >= 0 && now - last > 0.3) core->stalls.fetch_add(1, std::memory_order_relaxed);
  last = now;
  core->Device(static_cast<const short*>(inputBuffer), static_cast<short*>(outputBuffer), framesPerBuffer, now);
  return paContinue;
}

// Real-time. Called with the capture stream's buffers (no `out`) and the playback
// stream's (no `in`), on two threads that share nothing here but atomics; with both
// (one duplex stream), the microphone's samples are taken first, so that a completed
// frame is on its way to the sender before the mix is done. A new frame is mixed only
// when the device has taken every sample of the last one.
void AudioCore::Device(const short* in, short* out, unsigned long samples, double now) {
  constexpr int kFrame = parlivox::kFrameSamples;
  if (in)
    for (unsigned long done = 0; done < samples;) {
      int take = static_cast<int>(std::min<unsigned long>(samples - done, kFrame - infill));
      std::memcpy(inpart + infill, in + done, take * sizeof(short));
      infill += take;
      done += take;
      if (infill == kFrame) {
        infill = 0;
        if (dbg_mic.load(std::memory_order_relaxed)) Capture(inpart, now);
      }
    }
  if (!out) return;
  for (unsigned long done = 0; done < samples;) {
    if (outleft == 0) {
      ++calls;
      callbacks.store(calls, std::memory_order_relaxed);
      if (dbg_speaker.load(std::memory_order_relaxed))
        Mix(outpart);
      else
        std::memset(outpart, 0, sizeof outpart);
      outleft = kFrame;
    }
    int give = static_cast<int>(std::min<unsigned long>(samples - done, outleft));
    std::memcpy(out + done, outpart + (kFrame - outleft), give * sizeof(short));
    outleft -= give;
    done += give;
  }
}

// Real-time: no allocation, no lock, no I/O.
void AudioCore::Process(const short* in, short* out, double now) {
  ++calls;
  callbacks.store(calls, std::memory_order_relaxed);
  if (dbg_mic.load(std::memory_order_relaxed) && in) Capture(in, now);
  if (dbg_speaker.load(std::memory_order_relaxed) && out) {
    // Without a decoder thread the caller's thread does its work, just before the step
    // that would need it.
    if (!threaded.load(std::memory_order_acquire)) DecodePass(Monotonic(), true);
    Mix(out);
  }
}

// Real-time: one frame copy, the activity measure (unless a voice sender takes it) and
// a semaphore post.
void AudioCore::Capture(const short* in, double now) {
  if (measureatcapture.load(std::memory_order_relaxed)) Measure(in);
  // After a stall the device hands over what it kept in a quick burst. Frames that run
  // more than kCaptureBacklog ahead of real time are stale: sending them would add their
  // age to the delay for the rest of the talk.
  if (now >= 0) {
    if (capturelast >= 0) capturelevel = std::max(0.0, capturelevel - (now - capturelast) * 50.0);
    capturelast = now;
    if (capturelevel >= kCaptureBacklog) {
      capturedropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    capturelevel += 1;
  }
  instream->Put(in);
  sem_post(&captured);
}

// Real-time: 160 additions and a compare-and-swap, never a wait.
void AudioCore::Measure(const short* in, int steps) {
  int sum = 0;
  int last = 0;
  for (int i = 0; i < parlivox::kFrameSamples; ++i) {
    sum += std::abs(last - in[i]);
    last = in[i];
  }
  activity.store(sum, std::memory_order_relaxed);
  // The UI thread may store a fresh average at any moment (a manual switch-on). A plain
  // load and store could overwrite that with a value computed from the old one, so the
  // update is a compare-and-swap, recomputed from the UI's value when it loses; a second
  // loss leaves the UI's value standing. Never a wait.
  int old = averageactivity.load(std::memory_order_relaxed);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int next = old;
    for (int step = 0; step < steps; ++step) next = static_cast<int>(next * kKeepAverage + sum * (1.0 - kKeepAverage));
    if (averageactivity.compare_exchange_strong(old, next, std::memory_order_relaxed)) break;
  }
}

namespace {
void Add(const PCMFrame& frame, int percent, int sum[]) {
  if (percent == 100) {
    for (int i = 0; i < parlivox::kFrameSamples; ++i) sum[i] += frame.data[i];
  } else if (percent > 0) {
    for (int i = 0; i < parlivox::kFrameSamples; ++i) sum[i] += frame.data[i] * percent / 100;
  }
}

bool Quiet(const PCMFrame& f) {
  int sum = 0;
  for (short s : f.data) sum += std::abs(int(s));
  return sum < kQuietSum;
}
}  // namespace

// Real-time: the playout buffer of one speaker. A spurt starts once the target depth is
// there (or its first frame has waited kPrebufferWait callbacks), then one frame is taken
// per callback. On a clean link the target is one frame, so talk starts with the first
// frame; only dry-outs deepen it, and the start of talk with it. The depth before each take is watched over a window: when even its least
// stays above the target the surplus is trimmed, a quiet frame at a time; a pile-up far
// above the target (the device stalled while the network kept delivering) goes at once.
// Repeated dry-outs (three within 10 s) raise the target, a long calm lowers it.
// Received voice reaches the ring already decoded; where it runs dry within a spurt the
// frame made up by the decoder side is played instead.
void AudioCore::PlayRing(unsigned s, int sum[]) {
  IDRingStream& ring = *streams[s];
  if (local[s].load(std::memory_order_relaxed)) {
    const PCMFrame* frame = ring.Get();
    if (!frame) {
      ring.inuse.store(false, std::memory_order_relaxed);
      return;
    }
    Add(*frame, gain[s].load(std::memory_order_relaxed), sum);
    return;
  }
  Playout& p = playout[s];
  Standby& spare = standby[s];
  const bool madeup = spare.ready.load(std::memory_order_acquire);
  int depth = ring.Waiting();
  if (depth == 0) {
    ring.inuse.store(false, std::memory_order_relaxed);
    p.waited = 0;
    if (!p.playing) {
      if (madeup) spare.ready.store(false, std::memory_order_release);
      return;
    }
    // Within a spurt the missing frame is most likely lost or late: the decoder's own
    // continuation of the voice, fading, is far less heard than a hole.
    if (madeup) {
      Add(spare.frame, gain[s].load(std::memory_order_relaxed), sum);
      played[s].fetch_add(1, std::memory_order_release);
      spare.ready.store(false, std::memory_order_release);
      concealed.fetch_add(1, std::memory_order_relaxed);
    } else if (p.dry < kConcealFrames && encoded[s].load(std::memory_order_relaxed) &&
               conceal.load(std::memory_order_relaxed)) {
      concealmissed.fetch_add(1, std::memory_order_relaxed);
    }
    if (++p.dry == 1) {
      dryouts.fetch_add(1, std::memory_order_relaxed);
      // One burst costs a dry-out or two; a third within the span is jitter to plan for.
      if (!p.lastunderrun || calls - p.firstdry > kRaiseSpan) {
        p.firstdry = calls;
        p.recentdry = 0;
      }
      if (++p.recentdry >= 3 && calls - p.lastraise > kRaiseGap && p.target < kMaxTarget) {
        ++p.target;
        p.lastraise = calls;
        p.recentdry = 0;
        p.firstdry = calls;
      }
      p.lastunderrun = calls;
    }
    if (p.dry > kIdleCalls) {
      p.playing = false;
      spurt[s].store(false, std::memory_order_relaxed);
    }
    return;
  }
  if (madeup) {
    // The real frame came after all.
    spare.ready.store(false, std::memory_order_release);
    concealunused.fetch_add(1, std::memory_order_relaxed);
  }
  if (!p.playing) {
    if (depth < p.target && ++p.waited < kPrebufferWait) return;
    p.playing = true;
    spurt[s].store(true, std::memory_order_relaxed);
    p.waited = 0;
    p.windowcalls = 0;
    p.trim = 0;
  }
  p.dry = 0;
  if (p.target > 1 && calls - std::max(p.lastunderrun, p.lastraise) > kDecaySpan) {
    --p.target;
    p.lastraise = calls;
  }
  if (depth > p.target + kHighWater) {
    int dropped = 0;
    for (; depth > p.target + 1; --depth, ++dropped) ring.Get();
    trimmed.fetch_add(dropped, std::memory_order_relaxed);
    p.windowcalls = 0;
    p.trim = 0;
  }
  p.windowmin = p.windowcalls == 0 ? depth : std::min(p.windowmin, depth);
  if (++p.windowcalls == kWindow) {
    p.trim = std::max(0, p.windowmin - p.target);
    p.trimwait = 0;
    p.windowcalls = 0;
  }
  const PCMFrame* frame = ring.Get();
  if (p.trim > 0 && depth >= 2) {
    if (Quiet(*frame) || ++p.trimwait >= kWindow) {
      frame = ring.Get();
      --p.trim;
      p.trimwait = 0;
      trimmed.fetch_add(1, std::memory_order_relaxed);
    }
  }
  // A silenced speaker's ring still runs its course, so that the playout buffer keeps
  // its measure and the voice comes back in time when the level is raised again.
  Add(*frame, gain[s].load(std::memory_order_relaxed), sum);
}

namespace {
int DecodeWith(SpeexDecoder& d, const AudioCore::CodedFrame& frame, short* out) {
  if (frame.length == 0) return speex_decode_int(d.dec_state, nullptr, out);
  speex_bits_read_from(&d.bits, reinterpret_cast<const char*>(frame.bytes), frame.length);
  return speex_decode_int(d.dec_state, &d.bits, out);
}
}  // namespace

// Decoder side: one decode with the ring's own decoder state, and the same frame into its
// guesser. A frame of no bytes stands for one that never arrived: the decoder makes it up.
void AudioCore::Decode(unsigned s, const CodedFrame& frame, PCMFrame& pcm) {
  // Made-up frames played since the last real one are first in the heard decoder's past.
  const uint64_t madeup = played[s].load(std::memory_order_acquire);
  if (followed[s] < madeup && spurt[s].load(std::memory_order_relaxed)) latejoins.fetch_add(1, std::memory_order_relaxed);
  for (uint64_t n = madeup; followed[s] < n; ++followed[s]) {
    PCMFrame discard;
    speex_decode_int(decoders[s]->dec_state, nullptr, discard.data);
  }
  if (DecodeWith(*decoders[s], frame, pcm.data) != 0) std::memset(pcm.data, 0, sizeof pcm.data);
  PCMFrame discard;
  DecodeWith(*guessers[s], frame, discard.data);
}

// Decoder side: the decoder's guess at the k-th missing frame in a row (it carries the
// last pitch and spectrum on, and moves its own memory along, so the next real frame
// joins on), scaled down linearly from the first made-up sample to nothing at the end
// of the last.
bool AudioCore::Conceal(unsigned s, int k, PCMFrame& pcm) {
  constexpr int kFrame = parlivox::kFrameSamples;
  constexpr int kSpan = kConcealFrames * kFrame;
  if (speex_decode_int(guessers[s]->dec_state, nullptr, pcm.data) != 0) return false;
  for (int i = 0; i < kFrame; ++i) {
    int left = kSpan - ((k - 1) * kFrame + i);
    pcm.data[i] = static_cast<short>(pcm.data[i] * left / kSpan);
  }
  return true;
}

// Decoder side. Frames are decoded as soon as they are there, so that the callback finds
// them ready; the frame made up for a missing one waits until shortly before the step
// that would need it, since a decoder that has guessed carries its guess into the next
// real frame. The callback does not wake this side: while a spurt is on, it looks again
// at that moment before every step, reckoned from the last step's time.
double AudioCore::DecodePass(double now, bool force) {
  const unsigned count = streamcount.load(std::memory_order_acquire);
  const bool concealing = conceal.load(std::memory_order_relaxed);
  const double due = mixedat.load(std::memory_order_relaxed) + kStep - kConcealLead;
  // The next look: this step's moment, or once it has passed the same moment of a later
  // step, always ahead of now (the steps may have stopped: a stalled or closed device).
  const double next = now < due ? due : due + kStep * (std::floor((now - due) / kStep) + 1);
  // Nothing plays the rings before the device is open, nor in a silent engine: frames
  // wait compressed (and lap their ring like any other) rather than being decoded for
  // nobody.
  const bool playing = dbg_speaker.load(std::memory_order_relaxed);
  double later = -1;
  for (unsigned s = 0; s < count; ++s) {
    if (!encoded[s].load(std::memory_order_acquire)) continue;
    if (renewed[s].load(std::memory_order_relaxed) && renewed[s].exchange(false, std::memory_order_acq_rel)) {
      // A new speaker in this ring: nothing of the last one's codec memory, and nothing
      // made up for them before their first frame.
      speex_decoder_ctl(decoders[s]->dec_state, SPEEX_RESET_STATE, nullptr);
      speex_decoder_ctl(guessers[s]->dec_state, SPEEX_RESET_STATE, nullptr);
      followed[s] = played[s].load(std::memory_order_acquire);
      concealrun[s] = kConcealFrames;
    }
    IDRingStream& ring = *streams[s];
    SlotRing<CodedFrame>& in = *coded[s];
    // One slot stays free: the one the callback may still be reading.
    while (playing && ring.Waiting() < ring.Slots() - 2) {
      const CodedFrame* slot = in.Get();
      if (!slot) break;
      CodedFrame frame = *slot;  // copied out before the receiving side may reuse the slot
      PCMFrame pcm;
      Decode(s, frame, pcm);
      ring.Put(&pcm);
      concealrun[s] = 0;
      decoded.fetch_add(1, std::memory_order_relaxed);
    }
    if (!concealing || concealrun[s] >= kConcealFrames || !spurt[s].load(std::memory_order_relaxed)) continue;
    later = next;
    if (ring.Waiting() > 0 || standby[s].ready.load(std::memory_order_acquire)) continue;
    if (!force && now < due) continue;
    if (Conceal(s, ++concealrun[s], standby[s].frame))
      standby[s].ready.store(true, std::memory_order_release);
  }
  return later;
}

// The decoder thread: woken by each received frame, and during spurts by the moment
// before each step at which a missing frame is made up.
void AudioCore::RunDecoder() {
  while (!decoderstop.load()) {
    double until = DecodePass(Monotonic(), false);
    timespec at;
    if (until < 0) until = Monotonic() + 0.2;  // only bounds how long a stop would wait
    at.tv_sec = static_cast<time_t>(until);
    at.tv_nsec = static_cast<long>((until - double(at.tv_sec)) * 1e9);
    if (at.tv_nsec >= 1000000000L) at.tv_nsec = 999999999L;
    if (sem_clockwait(&decodewake, CLOCK_MONOTONIC, &at) == 0)
      while (sem_trywait(&decodewake) == 0) {
      }
  }
}

// Real-time: the sum saturates at the 16-bit limits, so loud speakers together clip
// instead of wrapping into a crack.
void AudioCore::Mix(short* out) {
  mixedat.store(Monotonic(), std::memory_order_relaxed);
  int sum[parlivox::kFrameSamples] = {};
  unsigned count = streamcount.load(std::memory_order_acquire);
  for (unsigned s = 0; s < count; ++s) PlayRing(s, sum);
  int level = 0;
  for (int i = 0; i < parlivox::kFrameSamples; ++i) {
    out[i] = static_cast<short>(std::clamp(sum[i], -32768, 32767));
    level += std::abs(int(out[i]));
  }
  // The pauses of a voice decode to a faint hiss: they count as quiet.
  if (level >= kQuietSum) lastsound.store(calls, std::memory_order_relaxed);
}

void AudioCore::Stream(const PCMFrame& pcm, unsigned int ID) {
  IDRingStream* ring = RingFor(ID, false);
  if (!ring) return;
  ring->Put(&pcm);
  // A feedback tone is sound on its way to the speaker before it is mixed: a reopen of
  // the device, which waits for a quiet moment, must not take the moment it was queued.
  if (ID == kToneSpeaker) lastsound.store(callbacks.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

namespace {
// Bits of one narrowband frame by its mode (0 to 8), the 5 bits naming it included, as
// the library itself gives them.
const std::array<int, 9>& ModeBits() {
  static const std::array<int, 9> bits = [] {
    std::array<int, 9> b{};
    for (int m = 0; m < 9; ++m) {
      int q = m;
      b[m] = speex_mode_query(&speex_nb_mode, SPEEX_SUBMODE_BITS_PER_FRAME, &q) == 0 ? q : 8 * SpeexFrame::kMaxBytes;
    }
    return b;
  }();
  return bits;
}
}  // namespace

// The check here keeps the decoder on the callback away from anything it would have to
// complain about (it writes such complaints to the terminal): a frame must start with a
// narrowband mode and hold all of that mode's bits. Frames of no bytes pass: they ask
// the decoder to make the frame up.
void AudioCore::Receive(unsigned int ID, const SpeexFrame& frame) {
  unsigned n = frame.speexBytesLength;
  if (n > SpeexFrame::kMaxBytes) return;
  if (n > 0) {
    unsigned first = frame.speexBytes[0];
    unsigned mode = (first >> 3) & 0xF;
    if ((first & 0x80) || mode > 8 || int(n) * 8 < ModeBits()[mode]) return;
  }
  int s = SlotFor(ID, true);
  if (s < 0) return;
  CodedFrame slot;
  slot.length = static_cast<unsigned char>(n);
  std::memcpy(slot.bytes, frame.speexBytes, n);
  coded[s]->Put(slot);
  received.fetch_add(1, std::memory_order_relaxed);
  sem_post(&decodewake);
}

// The ring of speaker `ID`, made (outside the callback) if the id is new. When every
// slot is taken, the ring of a speaker who has fallen silent is handed to the new id;
// with none silent, null: the frame is not played.
IDRingStream* AudioCore::RingFor(unsigned int ID, bool encodedframes) {
  int s = SlotFor(ID, encodedframes);
  return s < 0 ? nullptr : streams[s].get();
}

int AudioCore::SlotFor(unsigned int ID, bool encodedframes) {
  unsigned count = streamcount.load(std::memory_order_relaxed);
  for (unsigned s = 0; s < count; ++s)
    if (streams[s]->id == ID) return encoded[s].load(std::memory_order_relaxed) == encodedframes ? int(s) : -1;
  if (count < kMaxSpeakers) {
    auto ring = std::make_unique<IDRingStream>(kSpeakerFrames);
    ring->id = ID;
    ring->inuse.store(true, std::memory_order_relaxed);
    local[count].store(ID == kToneSpeaker, std::memory_order_relaxed);
    gain[count].store(Gain(ID), std::memory_order_relaxed);
    encoded[count].store(encodedframes, std::memory_order_relaxed);
    decoders[count] = std::make_unique<SpeexDecoder>();
    guessers[count] = std::make_unique<SpeexDecoder>();
    coded[count] = std::make_unique<SlotRing<CodedFrame>>(kSpeakerFrames);
    streams[count] = std::move(ring);
    streamcount.store(count + 1, std::memory_order_release);
    return int(count);
  }
  for (unsigned s = 0; s < count; ++s) {
    IDRingStream& ring = *streams[s];
    if (!ring.inuse.load(std::memory_order_relaxed) && ring.Empty() && coded[s]->Waiting() == 0) {
      local[s].store(ID == kToneSpeaker, std::memory_order_relaxed);
      gain[s].store(Gain(ID), std::memory_order_relaxed);
      encoded[s].store(encodedframes, std::memory_order_release);
      renewed[s].store(true, std::memory_order_release);
      ring.id = ID;
      ring.inuse.store(true, std::memory_order_relaxed);
      return int(s);
    }
  }
  return -1;
}

void AudioCore::SetGain(unsigned int ID, int percent) {
  percent = std::clamp(percent, 0, kMaxGain);
  if (percent == 100)
    gains.erase(ID);
  else
    gains[ID] = percent;
  unsigned count = streamcount.load(std::memory_order_relaxed);
  for (unsigned s = 0; s < count; ++s)
    if (streams[s]->id == ID) gain[s].store(percent, std::memory_order_relaxed);
}

int AudioCore::Gain(unsigned int ID) const {
  auto it = gains.find(ID);
  return it == gains.end() ? 100 : it->second;
}
