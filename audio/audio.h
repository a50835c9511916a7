// The sound engine of one room window: captures the default microphone into a frame
// ring and plays the mix of every speaker's ring on the default output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <portaudio.h>

#include "audio/pcmframe.h"
#include "audio/ringstream.h"

// Built and destroyed on the user-interface thread; the sound callback runs on the
// device's thread. They share, without locks: `instream` (callback puts, UI gets), one
// ring per speaker (UI puts through Stream, callback gets), the list of those rings
// (UI appends, callback walks) and the two activity values.
//
// The state is fixed at construction: duplex (capture and playback), playback only
// (no usable microphone), or silent (no usable output, or no sound system at all).
class Audio {
 public:
  static constexpr int kCaptureFrames = 250;   // 5 s
  static constexpr int kSpeakerFrames = 1000;  // 20 s per speaker
  static constexpr unsigned kMaxSpeakers = 64;

  // Open: the default devices. None: no sound stream at all, capture and playback marked
  // on, so that the caller drives Process itself (tests and benchmarks).
  enum class Devices { Open, None };

  explicit Audio(Devices devices = Devices::Open);
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // UI thread: queues one frame for playback as speaker `ID`, adding a ring for a new id.
  void Stream(const PCMFrame& pcm, unsigned int ID);

  // One 20 ms step of the callback: `in` (160 samples, may be null) goes to `instream`
  // and the activity measure; the mix of one frame per speaker goes to `out`.
  void Process(const short* in, short* out);

  static int PortAudioCallback(const void* inputBuffer, void* outputBuffer, unsigned long framesPerBuffer,
                               const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                               void* userData);

  // The speaker rings in the order their ids first arrived (UI thread).
  unsigned SpeakerCount() const { return streamcount.load(std::memory_order_acquire); }
  const IDRingStream& SpeakerRing(unsigned i) const { return *streams[i]; }

  std::unique_ptr<PCMFrameRingStream> instream;  // captured frames; the UI thread consumes
  std::atomic<int> activity{0};                  // sum of |steps| between samples of the last frame
  std::atomic<int> averageactivity{0};           // smoothed activity; the UI thread may overwrite it
  bool dbg_mic = true;                           // capture is on
  bool dbg_speaker = true;                       // playback is on
  PaStream* stream = nullptr;

 private:
  void Open();
  void Capture(const short* in);
  void Mix(short* out);
  IDRingStream* RingFor(unsigned int ID);

  // Rings are only ever added: slot i is filled completely before streamcount is raised
  // past i (release), and the callback reads streamcount (acquire) before it walks, so it
  // never sees a half-built entry.
  std::array<std::unique_ptr<IDRingStream>, kMaxSpeakers> streams;
  std::atomic<unsigned> streamcount{0};
  bool painitialized = false;
};
