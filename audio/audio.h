// The sound engine of one room window: captures the default microphone into a frame
// ring and plays the mix of every speaker's ring on the default output.
#pragma once

#include <semaphore.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>

#include <portaudio.h>

#include "audio/pcmframe.h"
#include "audio/ringstream.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"

// What the sound callback owns for one speaker ring: where the talk spurt stands and how
// deep the ring should be. Touched by the callback thread only.
struct Playout {
  bool playing = false;  // inside a talk spurt: frames are taken one per callback
  int waited = 0;        // callbacks the first frame of a spurt has waited so far
  int dry = 0;           // callbacks in a row that found the ring empty mid-spurt
  int target = 1;        // the least depth wanted before each take, in frames
  int windowmin = 0;     // least depth seen in the current observation window
  int windowcalls = 0;
  int trim = 0;          // frames to drop, at the next quiet frame if there is one
  int trimwait = 0;      // callbacks the trim has been waiting for a quiet frame
  uint64_t lastunderrun = 0;  // callback count of the last dry-out, 0 for none
  uint64_t firstdry = 0;      // callback count that opened the current count of dry-outs
  int recentdry = 0;          // dry-outs counted since then
  uint64_t lastraise = 0;     // callback count of the last time the target moved
};

// Everything the sound callback touches. It is shared between the engine and the stream
// so that a window can let go of its engine at once while the stream is still being
// stopped on the audio thread; the last owner frees it.
//
// Shared without locks between the callbacks (capture and playback, each on its own
// device thread) and other threads: `instream` (capture puts, the voice sender gets), one
// ring per speaker (the user-interface thread puts through Stream, the playback callback
// gets), the list of those rings (UI appends, the playback callback walks), the activity
// values and the counters.
struct AudioCore {
  static constexpr int kCaptureFrames = 250;   // 5 s
  static constexpr int kSpeakerFrames = 1000;  // 20 s per speaker
  static constexpr unsigned kMaxSpeakers = 64;

  AudioCore();
  ~AudioCore();
  AudioCore(const AudioCore&) = delete;
  AudioCore& operator=(const AudioCore&) = delete;

  void Stream(const PCMFrame& pcm, unsigned int ID);
  // One compressed frame of speaker `ID`, as it came off the network: queued as it is
  // for the decoder side, which decodes it with that speaker's own decoder into the
  // speaker's playback ring, so that a frame missing at play time can be concealed from
  // the decoder's memory. A frame whose first bits name no narrowband mode, or that is
  // shorter than its mode needs, is not queued.
  void Receive(unsigned int ID, const SpeexFrame& frame);
  // The decoder side's work, once: every compressed frame waiting is decoded into its
  // speaker's playback ring, and a speaker that is inside a spurt and would find its
  // ring empty at the next step gets a made-up frame standing by, made no earlier than
  // kConcealLead before that step is due (`force`: at once). Returns the time (seconds,
  // monotonic) at which to look again for a frame to make up, or a negative value for
  // no spurt that might need one.
  double DecodePass(double now, bool force);
  // The decoder thread's loop, until `decoderstop`.
  void RunDecoder();
  // One 20 ms step of the callback. `now` (seconds, monotonic) is given by the device
  // callback and lets capture tell a backlog from real time; below 0, no such check.
  void Process(const short* in, short* out, double now = -1);
  // A device buffer of any length: whole 20 ms frames are made of the microphone's
  // samples and the mix is handed out as the device asks for it, so the device may run
  // on shorter buffers (and so a shorter queue) than a frame.
  void Device(const short* in, short* out, unsigned long samples, double now);
  // The ring of speaker `ID` holding compressed (`encoded`) or decoded frames; null when
  // there is no room, or when the id's ring holds the other kind.
  IDRingStream* RingFor(unsigned int ID, bool encoded = false);
  // The same as an index into the per-ring arrays, or -1.
  int SlotFor(unsigned int ID, bool encoded);
  // UI thread: the level, in percent (0 to kMaxGain), at which speaker `ID` is mixed.
  // Kept for ids that have no ring yet, and carried along when a ring changes hands.
  void SetGain(unsigned int ID, int percent);
  int Gain(unsigned int ID) const;
  static constexpr int kMaxGain = 200;

  // The activity measure of one frame: `activity` becomes the sum of |steps| between its
  // samples, and `averageactivity` takes it in as a smoothed figure. Done on the captured
  // frames unless `measureatcapture` is off, in which case the consumer of `instream`
  // measures the frames as it sends them (after it has cleaned them). Real-time safe;
  // one thread at a time measures. `steps` > 1 counts the frame for that many frames in
  // a row: it stands in for frames that were dropped unmeasured, so that the smoothed
  // figure keeps time with the sound.
  void Measure(const short* frame, int steps = 1);

  std::unique_ptr<PCMFrameRingStream> instream;
  std::atomic<int> activity{0};
  std::atomic<int> averageactivity{0};
  std::atomic<bool> measureatcapture{true};
  std::atomic<bool> dbg_mic{true};
  std::atomic<bool> dbg_speaker{true};
  std::atomic<PaStream*> stream{nullptr};      // playback
  std::atomic<PaStream*> capture{nullptr};     // the microphone, a stream of its own
  std::atomic<bool> ready{false};             // the open has been tried (and the state is final)
  std::atomic<double> inputlatency{0};        // seconds, as the opened stream reports them
  std::atomic<double> outputlatency{0};
  std::atomic<double> suggested{0};           // the suggested latency the stream was opened with
  // Counters for benchmarks and tests.
  std::atomic<uint64_t> callbacks{0};         // 20 ms steps of the mix
  std::atomic<uint64_t> underflows{0};        // device reported an output underflow
  std::atomic<uint64_t> overflows{0};         // device reported an input overflow
  std::atomic<uint64_t> dryouts{0};           // a speaker's ring ran dry mid-spurt
  std::atomic<uint64_t> trimmed{0};           // playback frames dropped to keep the delay down
  std::atomic<uint64_t> capturedropped{0};    // captured frames dropped as backlog
  std::atomic<uint64_t> received{0};          // compressed frames queued by Receive
  std::atomic<uint64_t> concealed{0};         // frames made up for a missing one and played
  std::atomic<uint64_t> decoded{0};           // compressed frames decoded into a playback ring
  std::atomic<uint64_t> concealunused{0};     // made up, but the real frame came in time after all
  std::atomic<uint64_t> concealmissed{0};     // a spurt ran dry before its made-up frame was ready
  // A real frame decoded within a spurt after made-up ones had played in its place (it
  // came late, or the one before it was lost). The decoder then carries the guess in its
  // past, and on a steady tone (not on speech) its level may climb well above the
  // sender's for the rest of the tone.
  std::atomic<uint64_t> latejoins{0};
  // A speaker's playout that runs dry within a spurt plays the decoder's guess at the
  // missing frame, fading out over this many frames; then silence. Off: silence at once
  // (benchmarks compare the two).
  static constexpr int kConcealFrames = 3;
  std::atomic<bool> conceal{true};
  // A made-up frame is made this long before the step that would need it is due: late,
  // so that a frame arriving just in time is decoded from a decoder that has not yet
  // guessed, and early enough that the step finds it ready.
  static constexpr double kConcealLead = 0.004;
  static constexpr double kStep = 0.020;  // the mix's period, seconds
  static constexpr unsigned kToneSpeaker = 0;  // speaker id of the local feedback tones

  std::atomic<uint64_t> reopens{0};           // the device was reopened after glitches
  std::atomic<uint64_t> lastsound{0};         // the last 20 ms step whose mix was louder than a pause
  std::atomic<uint64_t> stalls{0};            // the device stopped calling for 300 ms or more
  double lastcallback = -1;                   // playback callback thread only
  double lastcapture = -1;                    // capture callback thread only
  // The capture and the playback callback's own (reset by a reopen while no callback
  // runs): the microphone's samples gathered towards the next frame, and the mixed
  // frame being played out.
  short inpart[parlivox::kFrameSamples] = {};
  short outpart[parlivox::kFrameSamples] = {};
  int infill = 0;
  int outleft = 0;  // samples at the end of `outpart` not yet handed to the device

  // Posted once per captured frame (async-signal-safe, never waits).
  sem_t captured;
  // Wakes the decoder side: posted for each received frame (never by the callback).
  sem_t decodewake;
  std::atomic<bool> threaded{false};     // a decoder thread runs; otherwise Process decodes first
  std::atomic<bool> decoderstop{false};
  std::atomic<double> mixedat{-1};       // monotonic seconds of the last mixed step

  // The audio thread's own record of the stream it opened.
  struct Watch {
    double latency = 0;      // suggested latency of the open stream
    double openedat = 0;     // monotonic seconds
    double lastreopen = -1e9;
    uint64_t seenglitches = 0;
    uint64_t seenstalls = 0;
  } watch;

  std::array<std::unique_ptr<IDRingStream>, kMaxSpeakers> streams;
  std::atomic<unsigned> streamcount{0};
  std::array<Playout, kMaxSpeakers> playout;
  // Rings of the local feedback tones: queued three frames at once on purpose and never
  // late, so they are played one per callback as they stand, without buffer rules.
  std::array<std::atomic<bool>, kMaxSpeakers> local{};
  // Per ring: the percent its frames are mixed at (UI stores, callback loads).
  std::array<std::atomic<int>, kMaxSpeakers> gain;
  // Per ring: it holds compressed frames (Receive) rather than decoded ones (Stream);
  // set before the ring is published or handed to a new speaker.
  std::array<std::atomic<bool>, kMaxSpeakers> encoded{};
  // Per ring: its speaker changed; the callback starts the decoder afresh.
  std::array<std::atomic<bool>, kMaxSpeakers> renewed{};
  // Per ring: the speaker's decoder, made with the ring and used by the decoder side
  // only (the codec carries memory from frame to frame). It follows what is played: the
  // real frames, and a made-up frame only once the callback has played it.
  std::array<std::unique_ptr<SpeexDecoder>, kMaxSpeakers> decoders;
  // Per ring: a second decoder fed the same real frames, which makes up the frames held
  // ready. A frame made up in vain (the real one came in time) leaves only this one off
  // course, for the two frames its memory spans, and never the decoder that is heard.
  std::array<std::unique_ptr<SpeexDecoder>, kMaxSpeakers> guessers;
  // Per ring: made-up frames the callback has played (callback counts, decoder side
  // follows with `decoders`).
  std::array<std::atomic<uint64_t>, kMaxSpeakers> played{};
  std::array<uint64_t, kMaxSpeakers> followed{};  // decoder side's own
  // Per ring: the compressed frames as received (UI puts, the decoder side gets). A
  // length byte and the bytes.
  struct CodedFrame {
    unsigned char length = 0;
    unsigned char bytes[SpeexFrame::kMaxBytes];
  };
  std::array<std::unique_ptr<SlotRing<CodedFrame>>, kMaxSpeakers> coded;
  // Per ring: a frame made up ahead for the next step, in case the real one does not
  // come. The decoder side fills it only while `ready` is false; the callback plays or
  // drops it and clears `ready`.
  struct Standby {
    PCMFrame frame;
    std::atomic<bool> ready{false};
  };
  std::array<Standby, kMaxSpeakers> standby;
  // Per ring: inside a spurt (the callback stores, the decoder side loads).
  std::array<std::atomic<bool>, kMaxSpeakers> spurt{};
  // Per ring, the decoder side's own: frames made up in a row since the last real one.
  std::array<int, kMaxSpeakers> concealrun{};

 private:
  void Capture(const short* in, double now);
  void Mix(short* out);
  void PlayRing(unsigned s, int sum[]);
  // Decoder side: one received frame of ring `s` into `pcm` (silence if it fails).
  void Decode(unsigned s, const CodedFrame& frame, PCMFrame& pcm);
  // Decoder side: the `k`-th frame in a row made up for ring `s` by its guesser, faded,
  // into `pcm`.
  bool Conceal(unsigned s, int k, PCMFrame& pcm);

  // Capture backlog: frames handed on beyond real time since the device caught up.
  double capturelevel = 0;
  double capturelast = -1;
  uint64_t calls = 0;
  // UI thread only: the chosen levels by speaker id, where they differ from 100 %.
  std::map<unsigned, int> gains;
};

// Built and destroyed on the user-interface thread. Opening and closing the device go
// to one audio thread per process, so neither ever stalls the caller; until the open
// is done the engine counts as neither capturing nor playing (frames queued for
// playback meanwhile wait in their rings).
//
// The state is fixed once the open is done: duplex (capture and playback), playback only
// (no usable microphone), or silent (no usable output, or no sound system at all).
class Audio {
 public:
  static constexpr int kCaptureFrames = AudioCore::kCaptureFrames;
  static constexpr int kSpeakerFrames = AudioCore::kSpeakerFrames;
  static constexpr unsigned kMaxSpeakers = AudioCore::kMaxSpeakers;

  // Open: the default devices. None: no sound stream at all, capture and playback marked
  // on, so that the caller drives Process itself (tests and benchmarks).
  enum class Devices { Open, None };

  // The latency asked of the device, in seconds; 0 asks for the lowest that the device
  // keeps without gaps. A device that refuses it is opened at kFallbackLatency.
  static double devicelatency;
  static constexpr double kLowLatency = 0.02;
  static constexpr double kFallbackLatency = 0.15;
  // Below the fallback the device runs on half frames: it keeps about three buffers
  // queued, and three whole frames alone would be 60 ms.
  static constexpr int kLowDeviceSamples = parlivox::kFrameSamples / 2;

  // With `openlater`, the devices are only asked for by Open(): a window builds itself
  // first, so that the audio thread's open (and the sound server's share of it) does
  // not compete with it for the processor.
  explicit Audio(Devices devices = Devices::Open, bool openlater = false);
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // UI thread: queues one frame for playback as speaker `ID`, adding a ring for a new id.
  void Stream(const PCMFrame& pcm, unsigned int ID) { core->Stream(pcm, ID); }
  // UI thread: a received voice frame of speaker `ID`, still compressed; the sound side
  // decodes it when it is played, and makes up for it when it is missing.
  void Receive(unsigned int ID, const SpeexFrame& frame) { core->Receive(ID, frame); }
  // Whether missing frames are made up (on unless switched off, for comparisons).
  void SetConcealment(bool on) { core->conceal.store(on, std::memory_order_relaxed); }
  // UI thread: speaker `ID` is mixed at `percent` (0 silences it) from the next callback.
  void SetGain(unsigned int ID, int percent) { core->SetGain(ID, percent); }
  int Gain(unsigned int ID) const { return core->Gain(ID); }

  // One 20 ms step of the callback: `in` (160 samples, may be null) goes to `instream`
  // and the activity measure; the mix of the speakers goes to `out`.
  void Process(const short* in, short* out) { core->Process(in, out); }
  // A device buffer of any length from one stream (capture: `out` null; playback: `in` null).
  void Device(const short* in, short* out, unsigned long samples) { core->Device(in, out, samples, -1); }

  static int PortAudioCallback(const void* inputBuffer, void* outputBuffer, unsigned long framesPerBuffer,
                               const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                               void* userData);

  // Hands the open of the devices to the audio thread, once; nothing for Devices::None.
  void Open();
  // The activity measure of a frame about to be sent, for a consumer of `instream` that
  // has taken the measuring over from capture (MeasureAtCapture(false)).
  void Measure(const short* frame, int steps = 1) { core->Measure(frame, steps); }
  void MeasureAtCapture(bool on) { core->measureatcapture.store(on, std::memory_order_relaxed); }

  // Waits (up to `ms`) until the device has been opened or refused; true when it is.
  bool WaitReady(int ms = 5000) const;
  // The consumer of `instream` waits here (up to `ms`) for the next captured frame.
  bool WaitCaptured(int ms);
  // Wakes the waiter as a captured frame would (tests that fill `instream` by hand).
  void Wake() { sem_post(&core->captured); }
  // Received frames are decoded (and missing ones made up) on a thread of the engine's
  // own, so that the playback callback only mixes. Started with the devices; without
  // devices Process decodes before it mixes, unless this is called.
  void StartDecoder();

  // The speaker rings in the order their ids first arrived (UI thread).
  unsigned SpeakerCount() const { return core->streamcount.load(std::memory_order_acquire); }
  const IDRingStream& SpeakerRing(unsigned i) const { return *core->streams[i]; }
  const AudioCore& Core() const { return *core; }

 private:
  std::shared_ptr<AudioCore> core;
  std::thread decoder;
  bool wanted = false;  // Devices::Open: the devices are to be asked for
  bool opened = false;  // the devices were asked for: the audio thread closes them

 public:
  // The shared state, under the names the rest of the program uses.
  std::unique_ptr<PCMFrameRingStream>& instream = core->instream;  // captured frames
  std::atomic<int>& activity = core->activity;                // sum of |steps| in the last frame
  std::atomic<int>& averageactivity = core->averageactivity;  // smoothed; the UI may overwrite it
  std::atomic<bool>& dbg_mic = core->dbg_mic;                 // capture is on
  std::atomic<bool>& dbg_speaker = core->dbg_speaker;         // playback is on
  std::atomic<PaStream*>& stream = core->stream;
};
