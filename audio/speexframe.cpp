// Speex frame encoding, its packet layout, and the decoding constructors of PCMFrame.
#include "audio/speexframe.h"

#include <algorithm>
#include <cstring>
#include <speex/speex.h>

#include "audio/speexcodec.h"
#include "net/constants.h"
#include "net/packet.h"

SpeexFrame::SpeexFrame(SpeexEncoder& encoder, const short* frame) {
  // The library takes the samples through a non-const pointer; give it a copy.
  spx_int16_t samples[parlivox::kFrameSamples];
  std::memcpy(samples, frame, sizeof samples);
  speex_bits_reset(&encoder.bits);
  speex_encode_int(encoder.enc_state, samples, &encoder.bits);
  unsigned n = static_cast<unsigned>(speex_bits_nbytes(&encoder.bits));
  speexBytesLength = static_cast<unsigned char>(std::min(n, kMaxBytes));
  speex_bits_write(&encoder.bits, reinterpret_cast<char*>(speexBytes), speexBytesLength);
}

SpeexFrame::SpeexFrame(Packet& packet) {
  unsigned n = packet.Read8();
  if (!packet.Ok()) return;
  if (n > kMaxBytes || n > packet.Remaining()) {
    packet.Fail();
    return;
  }
  packet.Read(speexBytes, n);
  speexBytesLength = static_cast<unsigned char>(n);
}

void SpeexFrame::Write(Packet& packet) const {
  packet.Write8(speexBytesLength);
  packet.Write(speexBytes, speexBytesLength);
}

PCMFrame::PCMFrame(SpeexDecoder& decoder, const SpeexFrame& frame)
    : PCMFrame(decoder, frame.speexBytesLength, frame.speexBytes) {}

PCMFrame::PCMFrame(SpeexDecoder& decoder, unsigned length, const unsigned char* bytes) {
  if (length > SpeexFrame::kMaxBytes) {
    // No encoder makes such a frame; play silence and keep the speaker's state clean.
    std::memset(data, 0, sizeof data);
    return;
  }
  int rc;
  if (length == 0) {
    // Nothing arrived for this frame: let the decoder fill the gap from its memory.
    rc = speex_decode_int(decoder.dec_state, nullptr, data);
  } else {
    speex_bits_read_from(&decoder.bits, reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    rc = speex_decode_int(decoder.dec_state, &decoder.bits, data);
  }
  // A frame the decoder rejects may leave the samples unwritten.
  if (rc != 0) std::memset(data, 0, sizeof data);
}
