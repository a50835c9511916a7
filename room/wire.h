// The room protocol's heads; their bodies are the shapes of net/wire.h.
#pragma once

#include "net/wire.h"

// Head bytes of the room protocol (sessions bound to a room window). P_END_SESSION
// (11) and PREQ_CONTACT_USER (12) mean the same as in the main protocol.
enum RoomHead : unsigned char {
  P_VOICE = 2,          // Voice
  P_TEXT = 3,           // Text: the line, the speaker's name in front
  P_ADDED_USER = 4,     // Record: a member
  P_REMOVED_USER = 5,   // Id: the member's
  PREQ_USER_LIST = 6,   // Empty
  P_SEEN_ADDRESS = 7,   // Text: the dotted address the sender sees
  P_ADDED_PEER = 8,     // Record: one of the sender's links
  P_DROPPED_PEER = 9,   // Id: the dropped link's
  P_PEER_RECORD = 10,   // Record: the sender itself
};
