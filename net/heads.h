// Head bytes of the main protocol (session 0 and peer links).
#pragma once

enum NetHead : unsigned char {
  P_VERSION_OUT_OF_DATE = 0,
  P_END_SESSION = 11,
  PREQ_CONTACT_USER = 12,
  P_CONTACT = 13,
  P_REACHABLE = 14,
  PREQ_PROBE_USER = 15,
  PREQ_JOIN_NETWORK = 17,
  PREQ_JOIN_ROOM = 18,
  P_JOIN_ACCEPTED = 20,
  P_JOIN_REDIRECT = 21,
  P_ROOM_JOIN_ACCEPTED = 22,
  P_ROOM_JOIN_REDIRECT = 23,
  P_ROOM_INFO = 26,
  P_ROOM_REMOVED = 27,
  PREQ_ROOM_LIST = 28,
  P_YOUR_ADDRESS = 29,
  P_DIRECT_PEER = 30,
  P_REMOVED_PEER = 31,
  P_USER_INFO = 32,
  P_DADDY = 33,
  P_CONFIGURED = 34,
};

// Head bytes of the room protocol (sessions bound to a room window).
// 11 and 12 mean the same as in the main protocol.
enum RoomHead : unsigned char {
  P_VOICE = 2,
  P_TEXT = 3,
  P_ADDED_USER = 4,
  P_REMOVED_USER = 5,
  PREQ_USER_LIST = 6,
  P_SEEN_ADDRESS = 7,
  P_ADDED_PEER = 8,
  P_DROPPED_PEER = 9,
  P_PEER_RECORD = 10,
};
