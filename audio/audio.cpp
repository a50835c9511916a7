// Sound engine: PortAudio stream set-up and tear-down, the real-time callback and the
// hand-over of frames to the speaker rings.
#include "audio/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

constexpr double kStreamLatency = 0.15;  // seconds; both directions
constexpr double kKeepAverage = 0.97;    // weight of the old average per frame

// PortAudio's initialisation count and device list are process-wide and not guarded;
// every engine opens and closes them under this lock.
std::mutex& PortAudioLock() {
  static std::mutex lock;
  return lock;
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

PaStreamParameters Mono16(PaDeviceIndex device) {
  PaStreamParameters p{};
  p.device = device;
  p.channelCount = 1;
  p.sampleFormat = paInt16;
  p.suggestedLatency = kStreamLatency;
  p.hostApiSpecificStreamInfo = nullptr;
  return p;
}

}  // namespace

Audio::Audio(Devices devices) : instream(std::make_unique<PCMFrameRingStream>(kCaptureFrames)) {
  if (devices == Devices::Open) Open();
}

// Tries duplex, then playback only; anything less is silent. No state is ever reported
// to the user: a window without a microphone simply sends nothing.
void Audio::Open() {
  std::lock_guard<std::mutex> guard(PortAudioLock());
  static std::once_flag quiet;
  std::call_once(quiet, QuietSoundLibraries);
  if (Pa_Initialize() != paNoError) {
    dbg_mic = dbg_speaker = false;
    return;
  }
  painitialized = true;
  PaStreamParameters in = Mono16(Pa_GetDefaultInputDevice());
  PaStreamParameters out = Mono16(Pa_GetDefaultOutputDevice());
  PaError err = paInvalidDevice;
  if (in.device != paNoDevice && out.device != paNoDevice)
    err = Pa_OpenStream(&stream, &in, &out, parlivox::kSampleRate, parlivox::kFrameSamples, paNoFlag,
                        PortAudioCallback, this);
  if (err != paNoError) {
    dbg_mic = false;
    if (out.device != paNoDevice)
      err = Pa_OpenStream(&stream, nullptr, &out, parlivox::kSampleRate, parlivox::kFrameSamples, paNoFlag,
                          PortAudioCallback, this);
  }
  if (err == paNoError && Pa_StartStream(stream) == paNoError) return;
  // A stream that opened but does not start is as good as none.
  if (err == paNoError) Pa_CloseStream(stream);
  stream = nullptr;
  dbg_mic = dbg_speaker = false;
}

Audio::~Audio() {
  std::lock_guard<std::mutex> guard(PortAudioLock());
  if (stream) {
    // After Pa_StopStream returns no callback runs, so the rings can go.
    Pa_StopStream(stream);
    // Closed here, not left to Pa_Terminate: with other engines open, the library stays
    // initialised and would keep this stream.
    Pa_CloseStream(stream);
  }
  if (painitialized) Pa_Terminate();
}

// Real-time: runs on the device thread once per 20 ms.
int Audio::PortAudioCallback(const void* inputBuffer, void* outputBuffer, unsigned long framesPerBuffer,
                             const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
  if (framesPerBuffer != parlivox::kFrameSamples) {
    // The stream was opened for fixed buffers, so this does not happen; if it does,
    // play silence rather than read or write past a frame.
    if (outputBuffer) std::memset(outputBuffer, 0, framesPerBuffer * sizeof(short));
    return paContinue;
  }
  static_cast<Audio*>(userData)->Process(static_cast<const short*>(inputBuffer), static_cast<short*>(outputBuffer));
  return paContinue;
}

// Real-time: no allocation, no lock, no I/O.
void Audio::Process(const short* in, short* out) {
  if (dbg_mic && in) Capture(in);
  if (dbg_speaker && out) Mix(out);
}

// Real-time: one frame copy and 160 additions.
void Audio::Capture(const short* in) {
  instream->Put(in);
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
    int next = static_cast<int>(old * kKeepAverage + sum * (1.0 - kKeepAverage));
    if (averageactivity.compare_exchange_strong(old, next, std::memory_order_relaxed)) break;
  }
}

// Real-time: one Get and 160 additions per speaker; the sum saturates at the 16-bit
// limits, so loud speakers together clip instead of wrapping into a crack.
void Audio::Mix(short* out) {
  int sum[parlivox::kFrameSamples] = {};
  unsigned count = streamcount.load(std::memory_order_acquire);
  for (unsigned s = 0; s < count; ++s) {
    IDRingStream& ring = *streams[s];
    const PCMFrame* frame = ring.Get();
    if (!frame) {
      ring.inuse.store(false, std::memory_order_relaxed);
      continue;
    }
    for (int i = 0; i < parlivox::kFrameSamples; ++i) sum[i] += frame->data[i];
  }
  for (int i = 0; i < parlivox::kFrameSamples; ++i) out[i] = static_cast<short>(std::clamp(sum[i], -32768, 32767));
}

void Audio::Stream(const PCMFrame& pcm, unsigned int ID) {
  if (IDRingStream* ring = RingFor(ID)) ring->Put(&pcm);
}

// The ring of speaker `ID`, made (outside the callback) if the id is new. When every
// slot is taken, the ring of a speaker who has fallen silent is handed to the new id;
// with none silent, null: the frame is not played.
IDRingStream* Audio::RingFor(unsigned int ID) {
  unsigned count = streamcount.load(std::memory_order_relaxed);
  for (unsigned s = 0; s < count; ++s)
    if (streams[s]->id == ID) return streams[s].get();
  if (count < kMaxSpeakers) {
    auto ring = std::make_unique<IDRingStream>(kSpeakerFrames);
    ring->id = ID;
    ring->inuse.store(true, std::memory_order_relaxed);
    streams[count] = std::move(ring);
    streamcount.store(count + 1, std::memory_order_release);
    return streams[count].get();
  }
  for (unsigned s = 0; s < count; ++s) {
    IDRingStream& ring = *streams[s];
    if (!ring.inuse.load(std::memory_order_relaxed) && ring.Empty()) {
      ring.id = ID;
      ring.inuse.store(true, std::memory_order_relaxed);
      return &ring;
    }
  }
  return nullptr;
}
