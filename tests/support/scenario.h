// What a user does with the windows of a real peer, and what a user sees, for tests
// that read as stories ("A makes a room; B and C join; ..."). Each action waits until
// it has taken effect and says what went wrong if it did not.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/drivenpeer.h"

// Starts a peer (in network namespace `netns` when given) whose user name is `name`;
// its sound stays silent, for stories of rooms and text.
std::unique_ptr<DrivenPeer> StartPeer(const std::string& name, const std::string& netns = "");

// The user types the address of a running peer and presses "Connect"; done when the
// peer's request was accepted.
::testing::AssertionResult Connect(DrivenPeer& p, int port, const std::string& host = "127.0.0.1");
// The user makes a room through "Make a Room"; done when its window shows.
::testing::AssertionResult MakeRoom(DrivenPeer& p, const std::string& room);
// Through the room list, as a user does: waits until the room is listed, picks it and
// presses "Join Room!"; done when the room's window shows.
::testing::AssertionResult JoinRoom(DrivenPeer& p, const std::string& room);

bool Contains(const std::vector<std::string>& items, const std::string& item);
// True when the room window's member list holds exactly `names`, in any order.
bool ListsExactly(DrivenPeer& p, const std::string& room, std::vector<std::string> names);
