// Fixed-size rings that queue sound between threads: single samples, whole frames,
// and frames labelled with their speaker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/pcmframe.h"

// A ring of single samples with wrapping copies of any length. It has one user at a
// time; it is not shared between threads.
class RingStream {
 public:
  explicit RingStream(int ringsize);
  RingStream(const RingStream&) = delete;
  RingStream& operator=(const RingStream&) = delete;

  // Samples met walking forward from `start` to the position `stop`, wrapping at the end.
  int StreamDistance(const short* start, const short* stop) const;
  // Copies `numFrames` samples out; false (and nothing moves) when fewer are waiting.
  bool Read(short* dst, int numFrames);
  // Copies `numFrames` samples in without looking at the reader: a write that passes the
  // read cursor drops what was waiting. A write longer than the ring is refused (false).
  bool Write(const short* src, int numFrames);
  void Flush();

  int Size() const { return static_cast<int>(end - ring.get()); }
  int Waiting() const { return StreamDistance(readcursor, writecursor); }

 private:
  std::unique_ptr<short[]> ring;
  short* end;          // one past the last sample; a cursor resting here means `ring`
  short* readcursor;   // anywhere from ring to end inclusive
  short* writecursor;  // anywhere from ring to end inclusive
};

// A ring of whole frames with one producer thread (Put) and one consumer thread (Get,
// Flush), without locks. Put copies the frame in before it publishes the advanced write
// cursor (release); Get reads the write cursor (acquire) before it hands the slot out.
// Emptiness is cursor equality alone, so a ring of N slots holds at most N - 1 frames,
// and a producer that laps the consumer loses what was waiting rather than blocking.
class PCMFrameRingStream {
 public:
  explicit PCMFrameRingStream(int Frames);
  PCMFrameRingStream(const PCMFrameRingStream&) = delete;
  PCMFrameRingStream& operator=(const PCMFrameRingStream&) = delete;

  // Consumer. The oldest waiting frame, left in its slot (no copy), or null when empty.
  // The slot stays intact until the producer has made N - 1 further puts.
  PCMFrame* Get();
  // Producer. Copies one frame (160 samples) in; never fails, never blocks.
  void Put(const PCMFrame* frame);
  void Put(const short* samples);
  // Consumer. Drops everything waiting. It only moves the read cursor, so a Put running
  // at the same time on the producer's thread is never undone or torn.
  void Flush();

  // Either side: frames waiting at the moment of the call.
  int Waiting() const;
  bool Empty() const { return Waiting() == 0; }
  int Slots() const { return static_cast<int>(last - ring.get()) + 1; }

 private:
  // Real-time: reached from Get and Put on the sound callback; a compare and a step.
  PCMFrame* Next(PCMFrame* slot) const { return slot == last ? ring.get() : slot + 1; }

  std::unique_ptr<PCMFrame[]> ring;
  PCMFrame* last;  // the last slot, not one past it
  // Apart, so that the two threads do not share a cache line for every frame.
  alignas(64) std::atomic<PCMFrame*> readcursor;
  alignas(64) std::atomic<PCMFrame*> writecursor;
};

// A ring of fixed-size records with one producer thread and one consumer thread, by the
// same rules as PCMFrameRingStream (release on publishing the write cursor, acquire
// before handing a slot out, a lapping producer loses what was waiting).
template <class T>
class SlotRing {
 public:
  explicit SlotRing(int slots) : ring(new T[slots < 1 ? 1 : slots]), count(slots < 1 ? 1 : slots) {}
  SlotRing(const SlotRing&) = delete;
  SlotRing& operator=(const SlotRing&) = delete;

  // Consumer: the oldest record, left in its slot, or null.
  const T* Get() {
    int r = readcursor.load(std::memory_order_relaxed);
    if (r == writecursor.load(std::memory_order_acquire)) return nullptr;
    readcursor.store(Next(r), std::memory_order_release);
    return &ring[r];
  }
  // Producer: copies one record in.
  void Put(const T& record) {
    int w = writecursor.load(std::memory_order_relaxed);
    ring[w] = record;
    writecursor.store(Next(w), std::memory_order_release);
  }
  int Waiting() const {
    int w = writecursor.load(std::memory_order_acquire), r = readcursor.load(std::memory_order_acquire);
    return w >= r ? w - r : count - (r - w);
  }
  int Slots() const { return count; }

 private:
  int Next(int i) const { return i + 1 == count ? 0 : i + 1; }
  std::unique_ptr<T[]> ring;
  int count;
  alignas(64) std::atomic<int> readcursor{0};
  alignas(64) std::atomic<int> writecursor{0};
};

// The playback ring of one speaker in a sound engine.
class IDRingStream : public PCMFrameRingStream {
 public:
  explicit IDRingStream(int frames) : PCMFrameRingStream(frames) {}

  uint32_t id = 0;  // the speaker's user id; 0 for the local feedback tones
  // Cleared by the playback callback whenever it finds the ring empty, so the engine can
  // tell a speaker who has fallen silent.
  std::atomic<bool> inuse{false};
};
