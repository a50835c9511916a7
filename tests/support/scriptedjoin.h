// A scripted peer's side of a network join, on a UdpPeer: take the request, accept it.
#pragma once

#include <cstdint>
#include <string>

#include "room/wire.h"
#include "support/bytes.h"
#include "support/scenariopeer.h"
#include "support/udppeer.h"

struct WireJoin {
  uint16_t theirs = 0;  // the joiner's number for the link
  uint32_t id = 0;      // the joiner's user id
};

inline uint32_t Le32At(const std::string& d, size_t at) {
  return Le16At(d, at) | (static_cast<uint32_t>(Le16At(d, at + 2)) << 16);
}

// Waits for a PREQ_JOIN_NETWORK on session 0.
inline bool TakeJoinRequest(UdpPeer& s, WireJoin& j, int timeout_ms = 10000) {
  std::string got;
  if (!s.RecvHead(PREQ_JOIN_NETWORK, got, timeout_ms) || Le16At(got, 0) != 0) return false;
  j.theirs = Le16At(got, 3);
  j.id = Le32At(got, 9);
  return true;
}

// Accepts in the usual order: P_JOIN_ACCEPTED (our number `link`), P_YOUR_ADDRESS,
// P_DADDY (a lone acceptor's daddy is the joiner itself).
inline void AcceptJoin(UdpPeer& s, uint16_t joinerport, const WireJoin& j, uint16_t link) {
  s.SendSession(joinerport, j.theirs, Hex("14") + U16(link));
  s.SendSession(joinerport, j.theirs, Hex("1d") + WStr("127.0.0.1"));
  s.SendSession(joinerport, j.theirs, Hex("21") + UserRecord(j.id, joinerport, "Joiner", "127.0.0.1"));
}
