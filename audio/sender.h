// The voice sender of one room window: a thread that wakes for every captured frame,
// compresses it and sends it to the window's links at once, so that no frame waits for
// the window's event loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/cleanvoice.h"
#include "net/seams.h"

class Audio;
class SpeexEncoder;
struct PCMFrame;

// Where voice goes: the transport and, per link, the address and the session number
// that the far end gave the link. The window builds a fresh one whenever its links change.
struct VoiceLinks {
  std::shared_ptr<parlivox::Transport> transport;
  uint32_t speakerid = 0;
  std::vector<parlivox::Transport::Target> links;
};

class VoiceSender {
 public:
  // Captured frames that wait longer than this (the thread was held up) are stale: all
  // but the newest kKeepFrames are dropped rather than sent late.
  static constexpr int kMaxBacklog = 5;
  static constexpr int kKeepFrames = 2;

  // `audio` and `encoder` must outlive the sender (Stop ends its use of them). From
  // here until Stop the sender, not the capture, takes the activity measure of `audio`:
  // the automatic switch-off then judges the voice as it is sent.
  VoiceSender(Audio& audio, SpeexEncoder& encoder);
  ~VoiceSender();
  VoiceSender(const VoiceSender&) = delete;
  VoiceSender& operator=(const VoiceSender&) = delete;

  // Any thread: the destinations from now on.
  void Publish(std::shared_ptr<const VoiceLinks> links);
  // While false, captured frames are dropped unsent (and never encoded).
  void SetSending(bool on) { sending.store(on, std::memory_order_release); }
  // Noise suppression and automatic gain of every frame from the next one on (on from
  // the start). The cleaning runs while nothing is sent too, so that it knows the
  // room's noise by the time the member speaks.
  void SetSuppression(bool on) { suppression.store(on, std::memory_order_release); }
  bool Suppression() const { return suppression.load(std::memory_order_acquire); }
  // Ends the thread; idempotent.
  void Stop();

  std::atomic<uint64_t> framessent{0};
  std::atomic<uint64_t> framesdropped{0};

 private:
  void Run();
  void Clean(PCMFrame& frame);
  void Send(const short* samples);

  Audio& audio;
  SpeexEncoder& encoder;
  std::atomic<bool> sending{false};
  std::atomic<bool> suppression{true};
  NoiseSuppressor cleaner;     // the sender thread's own
  uint64_t capturedropped = 0;  // the engine's count of stale captures, as last seen
  std::atomic<bool> stopping{false};
  std::mutex linkslock;  // guards only the pointer swap
  std::shared_ptr<const VoiceLinks> current;
  std::thread thread;
};
