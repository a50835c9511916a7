// Speex narrowband codec states and the per-speaker decoder set.
#include "audio/speexcodec.h"

#include <algorithm>
#include <speex/speex.h>

namespace {
// Pinned rather than left to the library, whose default differs between versions.
constexpr float kVbrQuality = 8.0f;
}  // namespace

SpeexEncoder::SpeexEncoder() {
  speex_bits_init(&bits);
  enc_state = speex_encoder_init(&speex_nb_mode);
  int isvbr = 1;
  speex_encoder_ctl(enc_state, SPEEX_SET_VBR, &isvbr);
  // The control call takes an untyped pointer, and this request reads a float where the one above
  // reads an int, so the compiler catches no mix-up.
  float quality = kVbrQuality;
  speex_encoder_ctl(enc_state, SPEEX_SET_VBR_QUALITY, &quality);
}

SpeexEncoder::~SpeexEncoder() {
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc_state);
}

SpeexDecoder::SpeexDecoder() {
  speex_bits_init(&bits);
  dec_state = speex_decoder_init(&speex_nb_mode);
}

SpeexDecoder::~SpeexDecoder() {
  speex_bits_destroy(&bits);
  speex_decoder_destroy(dec_state);
}

SpeexDecoder& SpeakerDecoders::For(uint32_t speakerid) {
  // Advancing first gives each call its own stamp, so no two entries tie for oldest.
  ++clock;
  for (Entry& e : entries) {
    if (e.speakerid == speakerid) {
      e.lastused = clock;
      return *e.decoder;
    }
  }
  if (entries.size() < kMaxSpeakers) {
    // Growing the vector moves only the pointers; decoders handed out earlier stay at their
    // addresses.
    entries.push_back({speakerid, clock, std::make_unique<SpeexDecoder>()});
    return *entries.back().decoder;
  }
  Entry& oldest = *std::min_element(entries.begin(), entries.end(),
                                    [](const Entry& a, const Entry& b) { return a.lastused < b.lastused; });
  // Replacing the entry destroys its old decoder, so a reference returned earlier for that speaker
  // ends here.
  oldest = {speakerid, clock, std::make_unique<SpeexDecoder>()};
  return *oldest.decoder;
}
