// Speex narrowband encoder and decoder states, and the decoder set that keeps one
// decoder state per speaker.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <speex/speex_bits.h>

// Owns one encoder state. The codec keeps memory across frames, so each stream of
// frames (one sending room window) needs its own encoder.
class SpeexEncoder {
 public:
  SpeexEncoder();
  ~SpeexEncoder();
  SpeexEncoder(const SpeexEncoder&) = delete;
  SpeexEncoder& operator=(const SpeexEncoder&) = delete;

  SpeexBits bits;
  void* enc_state;
};

// Owns one decoder state; one per speaker, for the same reason.
class SpeexDecoder {
 public:
  SpeexDecoder();
  ~SpeexDecoder();
  SpeexDecoder(const SpeexDecoder&) = delete;
  SpeexDecoder& operator=(const SpeexDecoder&) = delete;

  SpeexBits bits;
  void* dec_state;
};

// The decoders of one room window, one per speaker id. Decoding two speakers through
// one state would mix their codec memories and garble both as soon as they overlap.
// At most kMaxSpeakers states are kept; a new speaker beyond that takes over the state
// of the speaker heard longest ago, which starts afresh.
class SpeakerDecoders {
 public:
  static constexpr unsigned kMaxSpeakers = 64;

  SpeexDecoder& For(uint32_t speakerid);
  unsigned Count() const { return static_cast<unsigned>(entries.size()); }

 private:
  struct Entry {
    uint32_t speakerid;
    uint64_t lastused;
    std::unique_ptr<SpeexDecoder> decoder;
  };
  std::vector<Entry> entries;
  uint64_t clock = 0;
};
