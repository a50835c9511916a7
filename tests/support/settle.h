// Waiting until a window has handled every datagram a socket sent: one socket's
// datagrams are handled in order, so once a marker sent after them shows its effect,
// everything before it has been handled too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "support/udppeer.h"

class wxTextCtrl;

// Heads that no protocol uses, for markers that are logged as unknown.
constexpr unsigned char kMarkerHead = 254;
constexpr unsigned char kSecondMarkerHead = 253;

// Sends `marker` from `from` on `session` to the window at `port` and runs the event
// loop until `handled` holds (the marker's effect).
::testing::AssertionResult Settle(UdpPeer& from, uint16_t port, uint16_t session, const std::string& marker,
                                  const std::function<bool()>& handled);

// Settle with a marker on session 0 of a main window: `head`, a head the protocol does
// not use, which the window logs as unknown. The marker's line is taken out of `log`.
::testing::AssertionResult SettleOnSessionZero(UdpPeer& from, uint16_t port, wxTextCtrl& log, unsigned char head);
