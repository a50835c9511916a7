// The voice message of a room session: head, speaker id, one compressed frame.
#pragma once

#include <cstdint>

class Packet;
class SpeexFrame;

// Writes the head, the speaker's id (little-endian) and the frame.
void WriteVoice(Packet& packet, uint32_t speakerid, const SpeexFrame& frame);
// Reads the speaker id and the frame that follow the head. False when the payload is
// malformed (cut short, or a frame length the datagram cannot hold): play nothing.
bool ReadVoice(Packet& packet, uint32_t& speakerid, SpeexFrame& frame);
