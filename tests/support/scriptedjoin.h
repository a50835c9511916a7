// A scripted peer's side of a network join, on a UdpPeer: take the request, accept it.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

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

// The scripted peer lists one room it owns and hosts ("Porch", id 777) on the network
// link `in`, and the joiner picks it: returns the joiner's PREQ_JOIN_ROOM datagram
// ("" when the listing or the request never came).
inline std::string OfferPorchAndTakeRoomJoin(UdpPeer& s, ScenarioPeer& j, const WireJoin& in, uint32_t ownerid) {
  std::string got;
  if (!s.RecvHead(PREQ_ROOM_LIST, got, 5000)) return "";
  s.SendSession(j->Port(), in.theirs, Head(P_ROOM_INFO) + RoomRecord(777, ownerid, "Porch", "127.0.0.1", s.Port()));
  if (!j.PressJoin("Porch") || !s.RecvHead(PREQ_JOIN_ROOM, got, 5000)) return "";
  return got;
}

// From the room link's acceptance on, the scripted member behaves like any member:
// it answers the joiner's P_SEEN_ADDRESS (on `roomlink`) with its record. True once
// the joiner's own P_PEER_RECORD came; `answered` tells whether its P_SEEN_ADDRESS did.
inline bool AnswerAsMember(UdpPeer& s, ScenarioPeer& j, uint16_t roomlink, uint16_t roomtheirs, uint32_t id,
                           bool& answered, int timeout_ms) {
  bool record = false;
  answered = false;
  DrivenPeer::WaitFor([&] {
    for (auto& d : s.Drain(50)) {
      if (Le16At(d, 0) != roomlink) continue;
      if (HeadOf(d) == P_SEEN_ADDRESS && !answered) {
        answered = true;
        s.SendSession(j->Port(), roomtheirs, Head(P_PEER_RECORD) + UserRecord(id, s.Port(), "Sam", "127.0.0.1"));
      }
      if (HeadOf(d) == P_PEER_RECORD) record = true;
    }
    return record;
  }, timeout_ms);
  return record;
}

// A scripted peer `s` and a real joiner `j` that pressed Connect toward it; `in` is
// the join request the scripted peer took (not answered yet).
class ScriptedJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(s.Ok());
    j = ScenarioPeer::Start("Jo");
    j.PressConnect("127.0.0.1", s.Port());
    ASSERT_TRUE(TakeJoinRequest(s, in)) << j->Log();
  }
  UdpPeer s;
  ScenarioPeer j;
  WireJoin in;
};
