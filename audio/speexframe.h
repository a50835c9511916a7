// One compressed 20 ms voice frame: encoding, decoding and its place in a packet.
#pragma once

#include "audio/pcmframe.h"

class Packet;
class SpeexEncoder;

// The bytes of one Speex narrowband frame, held inline (a narrowband frame never
// needs more than 492 bits, so 62 bytes).
class SpeexFrame {
 public:
  static constexpr unsigned kMaxBytes = 62;

  SpeexFrame() = default;  // empty: no bytes
  // Encodes the 160 samples at `frame` with `encoder`, the sending window's own state.
  SpeexFrame(SpeexEncoder& encoder, const short* frame);
  // Reads a length byte and that many bytes at the packet's cursor. A length over
  // kMaxBytes, or one that promises more bytes than the packet holds, leaves the frame
  // empty and the packet marked bad.
  explicit SpeexFrame(Packet& packet);

  // Appends the length byte and the bytes.
  void Write(Packet& packet) const;

  unsigned char speexBytes[kMaxBytes] = {};
  unsigned char speexBytesLength = 0;
};
