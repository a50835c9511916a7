// One 20 ms frame of mono sound at 8000 samples per second, the unit of the whole voice path.
#pragma once

class SpeexDecoder;
class SpeexFrame;

namespace parlivox {
constexpr int kSampleRate = 8000;
constexpr int kFrameSamples = 160;  // 20 ms
}  // namespace parlivox

// A plain 320-byte block: copied as bytes, and its samples are left uninitialised by
// default construction because every frame is filled right after it is made.
struct PCMFrame {
  short data[parlivox::kFrameSamples];

  PCMFrame() = default;
  // Decoding constructors: `decoder` must be the one state kept for the frame's speaker,
  // because the codec carries memory from frame to frame.
  PCMFrame(SpeexDecoder& decoder, const SpeexFrame& frame);
  PCMFrame(SpeexDecoder& decoder, unsigned length, const unsigned char* bytes);
};

static_assert(sizeof(PCMFrame) == 320, "a frame is exactly its samples");
