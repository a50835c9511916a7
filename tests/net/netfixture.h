// A main window in this process with scripted peers around it: wire records, a
// marker that proves every earlier datagram was handled, and scripted joins.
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
#include "support/udppeer.h"

// A user record as the wire carries it.
inline std::string Record(uint32_t id, uint16_t port, const std::string& name, const std::string& host,
                          bool noconfig) {
  return U32(id) + U16(port) + WStr(name) + WStr(host) + std::string(1, noconfig ? 1 : 0);
}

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

  // Datagrams from one socket are handled in order: once an unknown head sent
  // after them is logged, everything sent before has been handled. The marker's
  // line is then taken out of the log again.
  void Settle() {
    const std::string line = "Error: Unknown packet recieved from 127.0.0.1 254 15\n";
    marker.SendSession(port(), 0, Hex("fe"));
    ASSERT_TRUE(WaitLog(line));
    std::string log = Log();
    log.erase(log.find(line), line.size());
    frame->OutText->SetValue(wxString::FromUTF8(log));
  }
  // As Settle, for datagrams sent by `from` (the marker must come after them).
  void SettleAfter(UdpPeer& from) {
    const std::string line = "Error: Unknown packet recieved from 127.0.0.1 253 15\n";
    from.SendSession(port(), 0, Hex("fd"));
    ASSERT_TRUE(WaitLog(line));
    std::string log = Log();
    log.erase(log.find(line), line.size());
    frame->OutText->SetValue(wxString::FromUTF8(log));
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
    p.SendSession(port(), 0, Hex("11") + U16(theirs) + U32(0) + U32(id));
    std::string got;
    if (!p.RecvHead(P_JOIN_ACCEPTED, got)) return 0;
    uint16_t number = static_cast<uint16_t>(static_cast<unsigned char>(got[3]) | (static_cast<unsigned char>(got[4]) << 8));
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
    uint16_t mine = static_cast<uint16_t>(static_cast<unsigned char>(got[3]) | (static_cast<unsigned char>(got[4]) << 8));
    p.SendSession(port(), mine, Hex("14") + U16(theirs));
    if (!p.RecvHead(P_YOUR_ADDRESS, got)) return 0;
    p.Drain(0);
    return mine;
  }

  UserPtr LinkUser(uint16_t number) { return frame->sessions.at(number)->user; }
};
