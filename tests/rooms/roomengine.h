// Room tests without a display: one network engine on a recording transport and a
// manual clock, room sides bound to sessions with members played by fake peers. Every
// datagram a member sends is handled before Send returns.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/roomside.h"
#include "support/memorywire.h"

using memorywire::FakePeer;

// A remote member: its address, its own number for the link and this side's session.
struct Member {
  Member(FakePeer peer, uint32_t memberid, std::string membername, uint16_t number)
      : udp(peer), id(memberid), name(std::move(membername)), theirs(number) {}
  FakePeer udp;
  uint32_t id;
  std::string name;
  uint16_t theirs;
  Session* session = nullptr;
  // The record the member announces of itself.
  std::string Record() const;
};

struct RoomEngineFixture : ::testing::Test {
  memorywire::ManualClock clock;
  std::unique_ptr<memorywire::TestNetwork> net;
  std::vector<std::unique_ptr<Member>> members;
  uint16_t nextport = 20000;

  void SetUp() override;
  void TearDown() override;
  // An address of its own on loopback.
  FakePeer Peer() { return FakePeer(net->Wire(), nextport++); }

  // A joined room side for a room owned by the local user when `owned`.
  RoomSide* OpenRoom(bool owned, const std::string& name = "Lobby");
  // A member with a session bound to `w`; nothing exchanged yet. The link is the one
  // `w` made with its own join request (`ownjoin`), or one it made for a joiner; by
  // default the first while `w` hangs below no one.
  Member& Attach(RoomSide* w, uint32_t id, const std::string& name);
  Member& Attach(RoomSide* w, uint32_t id, const std::string& name, bool ownjoin);
  // Attach, then the link-making exchange from the member's side; everything sent in
  // it is dropped.
  Member& Link(RoomSide* w, uint32_t id, const std::string& name);
  void Send(Member& m, const std::string& message);
  std::deque<std::string> Received(Member& m) { return m.udp.Drain(); }
  // The room's notices and chat lines, and the main log.
  std::string Log(RoomSide* w) const;
  std::string MainLog() const { return net->seen.mainlog; }
  std::vector<std::string> Names(RoomSide* w) const;
};

// A room owned here with three linked members, Ann, Bob and Cid, in that order.
struct ThreeLinkFixture : RoomEngineFixture {
  RoomSide* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  Member* c = nullptr;
  void SetUp() override {
    RoomEngineFixture::SetUp();
    w = OpenRoom(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
    c = &Link(w, 0xC3, "Cid");
  }
};
