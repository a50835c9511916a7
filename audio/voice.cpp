// The voice message in the terms the speaking and playing code use.
#include "audio/voice.h"

#include "room/wire.h"

void WriteVoice(Packet& packet, uint32_t speakerid, const SpeexFrame& frame) {
  packet.WriteHead(P_VOICE);
  wire::Write(packet, wire::Voice{speakerid, frame});
}

bool ReadVoice(Packet& packet, uint32_t& speakerid, SpeexFrame& frame) {
  wire::Voice voice;
  if (!wire::Read(packet, voice)) return false;
  speakerid = voice.speaker;
  frame = voice.frame;
  return true;
}
