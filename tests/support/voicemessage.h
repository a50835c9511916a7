// A voice message as a member sends it: for tests of what rooms do with voice.
#pragma once

#include <cstdint>
#include <string>

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"

// A P_VOICE message (head, speaker id, one encoded 20 ms frame of a steady sawtooth) as
// it follows the session number on the wire.
inline std::string SawtoothVoiceMessage(uint32_t speaker) {
  SpeexEncoder encoder;
  short samples[160];
  for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>((i % 20) * 1000 - 10000);
  Packet voice;
  WriteVoice(voice, speaker, SpeexFrame(encoder, samples));
  return std::string(reinterpret_cast<const char*>(voice.data), voice.Size());
}
