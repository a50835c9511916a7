// A named real peer for stories that also need the steps in between: pressing
// Connect or "Join Room!" without waiting, typing lines, reading members.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/drivenpeer.h"
#include "support/scenario.h"
#include "support/bytes.h"

struct ScenarioPeer {
  std::string name;
  std::unique_ptr<DrivenPeer> p;
  DrivenPeer* operator->() { return p.get(); }
  DrivenPeer& operator*() { return *p; }

  // A peer with silent sound, named `name`; `netns` runs it inside that namespace.
  static ScenarioPeer Start(const std::string& name, const std::string& netns = "");

  // Types host and port and presses "Connect"; does not wait for the answer.
  void PressConnect(const std::string& host, int port);
  // PressConnect, then waits for the acceptance; false when it never came.
  bool Connect(const std::string& host, int port, int timeout_ms = 10000);
  bool MakeRoom(const std::string& room);
  // Opens the room list, waits until `room` is listed (pressing "Update"), picks it
  // and presses "Join Room!"; true once the room window is shown.
  bool JoinRoom(const std::string& room, int timeout_ms = 15000);
  // Picks `room` in the list and presses "Join Room!" without waiting for the window.
  bool PressJoin(const std::string& room, int list_timeout_ms = 10000);
  bool HasWindow(const std::string& title);  // shown
  std::vector<std::string> Members(const std::string& room);
  bool ListsExactly(const std::string& room, std::vector<std::string> names);
  // Types `text` into the room window and sends it; returns the line as members show it.
  std::string Say(const std::string& room, const std::string& text);
  std::string RoomLog(const std::string& room) { return p->Text(room, "OutText"); }
};
