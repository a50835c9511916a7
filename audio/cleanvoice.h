// Noise suppression and automatic gain for captured voice, one 20 ms frame at a time.
#pragma once

struct SpeexPreprocessState_;

// Owns one speexdsp preprocessor state. It learns the steady noise of the microphone
// and the speaker's level from frame to frame, so one stream of frames needs its own.
// Made and destroyed outside any real-time thread; Run allocates nothing.
class NoiseSuppressor {
 public:
  NoiseSuppressor();
  ~NoiseSuppressor();
  NoiseSuppressor(const NoiseSuppressor&) = delete;
  NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

  // Cleans one frame (160 samples at 8000 Hz) in place.
  void Run(short* frame);

 private:
  SpeexPreprocessState_* state;
};
