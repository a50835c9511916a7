// Voice message layout.
#include "audio/voice.h"

#include "audio/speexframe.h"
#include "net/heads.h"
#include "net/packet.h"

void WriteVoice(Packet& packet, uint32_t speakerid, const SpeexFrame& frame) {
  packet.WriteHead(P_VOICE);
  packet.Write32(speakerid);
  frame.Write(packet);
}

bool ReadVoice(Packet& packet, uint32_t& speakerid, SpeexFrame& frame) {
  speakerid = packet.Read32();
  frame = SpeexFrame(packet);
  return packet.Ok();
}
