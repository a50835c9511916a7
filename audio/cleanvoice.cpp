// Noise suppression and automatic gain through speexdsp's preprocessor.
#include "audio/cleanvoice.h"

#include <speex/speex_preprocess.h>

#include "audio/pcmframe.h"
#include "net/constants.h"

NoiseSuppressor::NoiseSuppressor()
    : state(speex_preprocess_state_init(parlivox::kFrameSamples, parlivox::kSampleRate)) {
  // Reverberation removal and voice detection stay off, as the library starts them.
  spx_int32_t on = 1;
  spx_int32_t suppress = parlivox::kNoiseSuppressDb;
  spx_int32_t maxgain = parlivox::kAgcMaxGainDb;
  float level = parlivox::kAgcLevel;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &on);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC_MAX_GAIN, &maxgain);
}

NoiseSuppressor::~NoiseSuppressor() { speex_preprocess_state_destroy(state); }

void NoiseSuppressor::Run(short* frame) { speex_preprocess_run(state, frame); }
