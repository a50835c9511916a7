// A main window in this process with scripted peers around it: markers that prove
// every earlier datagram was handled, and scripted joins.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <wx/button.h>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "room/wire.h"
#include "net/packet.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/settle.h"
#include "support/udppeer.h"

// The message of a received datagram (without its session number).
inline std::string Msg(const std::string& datagram) { return datagram.size() >= 2 ? datagram.substr(2) : ""; }

struct NetFixture : ::testing::Test {
  ParlivoxFrm* frame = new ParlivoxFrm(nullptr);
  UdpPeer marker;  // only ever sends the settle marker

  NetFixture() { frame->Show(); }
  ~NetFixture() override {
    // A test may have closed the window already (and the loop may have deleted it).
    if (wxTopLevelWindows.Find(frame)) frame->Destroy();
    PumpUntil([&] { return !wxTopLevelWindows.Find(frame); });
  }

  uint16_t port() const { return frame->BoundPort(); }
  std::string Log() const { return frame->OutText->GetValue().utf8_string(); }
  void ClearLog() { frame->OutText->Clear(); }
  bool WaitLog(const std::string& text, int ms = 3000) {
    return PumpUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }

  // Returns once the window has handled every datagram sent so far: the marker
  // socket's marker comes after them.
  void Settle() { ASSERT_TRUE(SettleOnSessionZero(marker, port(), *frame->OutText, kMarkerHead)); }
  // As Settle, for datagrams sent by `from` (its marker comes after them).
  void SettleAfter(UdpPeer& from) {
    ASSERT_TRUE(SettleOnSessionZero(from, port(), *frame->OutText, kSecondMarkerHead));
  }

  void Click(wxButton* button) {
    wxCommandEvent ev(wxEVT_BUTTON, button->GetId());
    ev.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(ev);
  }

  // A scripted peer joins the window with the link number `theirs` and identity
  // `id`; returns the window's number for the link (0 on failure). Everything
  // the window sent back is drained from `p`.
  uint16_t ScriptedJoin(UdpPeer& p, uint16_t theirs, uint32_t id) {
    p.SendSession(port(), 0, Head(PREQ_JOIN_NETWORK) + U16(theirs) + U32(0) + U32(id));
    std::string got;
    if (!p.RecvHead(P_JOIN_ACCEPTED, got)) return 0;
    uint16_t number = Fields(got).U16();
    std::string daddy;
    if (!p.RecvHead(P_DADDY, daddy)) return 0;
    p.Drain(0);
    return number;
  }

  // The window joins scripted peer `p`, which accepts with link number `theirs`;
  // returns the window's number for the link.
  uint16_t JoinScripted(UdpPeer& p, uint16_t theirs) {
    wxIPV4address at;
    at.Hostname("127.0.0.1");
    at.Service(p.Port());
    frame->JoinNetwork(at);
    std::string got;
    if (!p.RecvHead(PREQ_JOIN_NETWORK, got)) return 0;
    uint16_t mine = Fields(got).U16();
    p.SendSession(port(), mine, Head(P_JOIN_ACCEPTED) + U16(theirs));
    if (!p.RecvHead(P_YOUR_ADDRESS, got)) return 0;
    p.Drain(0);
    return mine;
  }

  UserPtr LinkUser(uint16_t number) {
    Session* s = frame->sessions.Find(number);
    return s ? s->user : nullptr;
  }
};
