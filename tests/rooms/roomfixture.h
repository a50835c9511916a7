// In-process room tests: one main window, room windows bound to sessions with
// scripted remote members on loopback, and a marker that proves a datagram was handled.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "support/udppeer.h"
#include "ui/roomwindow.h"

// Opens the window's protected parts to the tests.
class ProbedRoomWindow : public RoomWindow {
 public:
  using RoomWindow::RoomWindow;
  using RoomWindow::audio;
  using RoomWindow::AudioTimer;
};

// A remote member played by a plain UDP socket.
struct Member {
  Member(uint32_t memberid, std::string membername, uint16_t number)
      : id(memberid), name(std::move(membername)), theirs(number) {}
  UdpPeer udp;
  uint32_t id;
  std::string name;
  uint16_t theirs;             // the member's own number for the link
  Session* session = nullptr;  // this side's session
  // The record the member announces of itself.
  std::string Record() const;
};

struct RoomFixture : ::testing::Test {
  ParlivoxFrm* frame = nullptr;
  UdpPeer marker;
  std::vector<std::unique_ptr<Member>> members;

  void SetUp() override;
  void TearDown() override;
  uint16_t Port() const { return frame->BoundPort(); }

  // A room window for `room` (owned by the local user when `owned`), with the audio
  // timer stopped so that the tests tick it themselves.
  ProbedRoomWindow* OpenWindow(bool owned, const std::string& name = "Lobby");
  // A member with a session bound to `w`; nothing exchanged yet.
  Member& Attach(RoomWindow* w, uint32_t id, const std::string& name);
  // Attach, then the link-making exchange from the member's side; everything the
  // window sends in it is drained.
  Member& Link(RoomWindow* w, uint32_t id, const std::string& name);
  void Send(Member& m, const std::string& message);
  // Returns once every datagram `m` sent before has been handled by the window.
  void Settle(Member& m);
  // Settles, then everything `m` has received since last asked.
  std::deque<std::string> Received(Member& m);
  std::string Log(RoomWindow* w) const;
  std::vector<std::string> Names(RoomWindow* w) const;
  std::string FrameLog() const;
  // Closes the window as its close box would and waits until it is gone.
  void CloseWindow(RoomWindow* w);
};

// A room owned here with three linked members, Ann, Bob and Cid, in that order.
struct ThreeLinkFixture : RoomFixture {
  ProbedRoomWindow* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  Member* c = nullptr;
  void SetUp() override {
    RoomFixture::SetUp();
    w = OpenWindow(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
    c = &Link(w, 0xC3, "Cid");
  }
};
