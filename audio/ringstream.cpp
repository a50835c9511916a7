// Sample ring and the lock-free single-producer/single-consumer frame rings.
#include "audio/ringstream.h"

#include <algorithm>
#include <cstring>

// Moves sound through fixed buffers by advancing a read and a write cursor. The sample ring splits
// a copy in two where it crosses the end, while the frame ring hands over whole slots, its cursors
// atomic so that a frame's samples are visible before its slot can be taken.
RingStream::RingStream(int ringsize)
    : ring(new short[std::max(ringsize, 1)]),
      end(ring.get() + std::max(ringsize, 1)),
      readcursor(ring.get()),
      writecursor(ring.get()) {}

int RingStream::StreamDistance(const short* start, const short* stop) const {
  // Wrapped: the tail from `start` to the end plus the head up to `stop`. In a ring of 10, from 8
  // to 3 is 2 + 3 = 5.
  if (stop < start) return static_cast<int>((end - start) + (stop - ring.get()));
  return static_cast<int>(stop - start);
}

bool RingStream::Read(short* dst, int numFrames) {
  if (numFrames < 0 || Waiting() < numFrames) return false;
  int sizetoend = static_cast<int>(end - readcursor);
  if (sizetoend < numFrames) {
    std::memcpy(dst, readcursor, sizetoend * sizeof(short));
    std::memcpy(dst + sizetoend, ring.get(), (numFrames - sizetoend) * sizeof(short));
    readcursor = ring.get() + (numFrames - sizetoend);
  } else {
    std::memcpy(dst, readcursor, numFrames * sizeof(short));
    readcursor += numFrames;
  }
  return true;
}

bool RingStream::Write(const short* src, int numFrames) {
  if (numFrames < 0 || numFrames > Size()) return false;
  int sizetoend = static_cast<int>(end - writecursor);
  // Strictly less, so a write ending exactly at the end leaves the cursor on `end`. Filling a new
  // ring therefore counts as full; wrapping to `ring` would make the cursors equal, which means
  // empty.
  if (sizetoend < numFrames) {
    std::memcpy(writecursor, src, sizetoend * sizeof(short));
    std::memcpy(ring.get(), src + sizetoend, (numFrames - sizetoend) * sizeof(short));
    writecursor = ring.get() + (numFrames - sizetoend);
  } else {
    std::memcpy(writecursor, src, numFrames * sizeof(short));
    writecursor += numFrames;
  }
  return true;
}

void RingStream::Flush() { readcursor = writecursor = ring.get(); }

PCMFrameRingStream::PCMFrameRingStream(int Frames)
    : ring(new PCMFrame[std::max(Frames, 1)]),
      last(ring.get() + std::max(Frames, 1) - 1),
      readcursor(ring.get()),
      writecursor(ring.get()) {}

// Real-time: called by the sound callback; constant time, no allocation, no lock.
PCMFrame* PCMFrameRingStream::Get() {
  // Relaxed is enough here, since the consumer alone moves this cursor.
  PCMFrame* slot = readcursor.load(std::memory_order_relaxed);
  if (slot == writecursor.load(std::memory_order_acquire)) return nullptr;
  readcursor.store(Next(slot), std::memory_order_release);
  return slot;
}

// Real-time: called by the sound callback; one 320-byte copy, no allocation, no lock.
void PCMFrameRingStream::Put(const short* samples) {
  PCMFrame* slot = writecursor.load(std::memory_order_relaxed);
  std::memcpy(slot->data, samples, sizeof slot->data);
  // Published only after the copy, or Get could return a half-written slot.
  writecursor.store(Next(slot), std::memory_order_release);
}

void PCMFrameRingStream::Put(const PCMFrame* frame) { Put(frame->data); }

void PCMFrameRingStream::Flush() {
  readcursor.store(writecursor.load(std::memory_order_acquire), std::memory_order_release);
}

int PCMFrameRingStream::Waiting() const {
  const PCMFrame* w = writecursor.load(std::memory_order_acquire);
  const PCMFrame* r = readcursor.load(std::memory_order_acquire);
  // With 8 slots, read at 6 and write at 1, 8 - 5 = 3 frames wait.
  return static_cast<int>(w >= r ? w - r : Slots() - (r - w));
}
