// Room test fixture: main window, scripted members and the handled-datagram marker.
#include "roomfixture.h"

#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "room/wire.h"
#include "net/packet.h"
#include "support/bytes.h"
#include "support/pump.h"
#include "support/settle.h"

std::string Member::Record() const { return Rec(id, udp.Port(), name); }

void RoomFixture::SetUp() {
  RoomWindow::sounddevices = Audio::Devices::None;
  frame = new ParlivoxFrm(nullptr);
  frame->Show();
  frame->me->name = wxS("Ada");
  // The scripted members speak over a clean loopback and the tests count every datagram
  // a step sends: what the main window sends again on its own (resends, repeated word
  // of members) is ticked by the tests that are about it.
  frame->housekeeping.Stop();
  ASSERT_NE(Port(), 0);
}

void RoomFixture::TearDown() {
  if (wxTopLevelWindows.Find(frame)) frame->Close(true);
  PumpUntil([&] { return !wxTopLevelWindows.Find(frame); });
  members.clear();
}

ProbedRoomWindow* RoomFixture::OpenWindow(bool owned, const std::string& name) {
  auto room = std::make_shared<Room>();
  room->name = wxString::FromUTF8(name);
  room->userid = owned ? frame->me->id : 7777;
  room->host = wxS("127.0.0.1");
  auto* w = new ProbedRoomWindow(room, frame, 107, wxS("Untitled1"));
  w->AudioTimer->Stop();
  w->Joined();  // shown and connected, as a join that went through leaves it
  frame->currentrooms.push_back(w->side);
  return w;
}

Member& RoomFixture::Attach(RoomWindow* w, uint32_t id, const std::string& name) {
  members.push_back(std::make_unique<Member>(id, name, static_cast<uint16_t>(0x100 * (members.size() + 1) + 1)));
  Member& m = *members.back();
  auto user = std::make_shared<User>();
  user->session = m.theirs;
  wxIPV4address at;
  at.Hostname("127.0.0.1");
  at.Service(m.udp.Port());
  m.session = frame->NewSession(user, at);
  m.session->SetSessionHandler(w->side);
  return m;
}

Member& RoomFixture::Link(RoomWindow* w, uint32_t id, const std::string& name) {
  Member& m = Attach(w, id, name);
  Send(m, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(m, Head(P_PEER_RECORD) + m.Record());
  Received(m);
  for (auto& other : members) other->udp.Drain(50);
  return m;
}

void RoomFixture::Send(Member& m, const std::string& message) { m.udp.SendSession(Port(), m.session->number, message); }

void RoomFixture::Settle(Member& m) {
  if (m.session->trash) {
    PumpFor(50);  // an ended session drops everything, marker included
    return;
  }
  // The marker asks the window to contact the marker socket.
  std::string got;
  ASSERT_TRUE(::Settle(m.udp, Port(), m.session->number, Head(PREQ_CONTACT_USER) + Rec(1, marker.Port(), "marker"),
                       [&] { return marker.Recv(got, 0); }));
  ASSERT_EQ(ToHex(got), ToHex(U16(0) + Head(P_CONTACT)));
}

std::deque<std::string> RoomFixture::Received(Member& m) {
  Settle(m);
  return m.udp.Drain(50);
}

std::string RoomFixture::Log(RoomWindow* w) const {
  auto* out = static_cast<wxTextCtrl*>(wxWindow::FindWindowByName(wxS("OutText"), w));
  return out->GetValue().utf8_string();
}

std::vector<std::string> RoomFixture::Names(RoomWindow* w) const {
  auto* list = static_cast<wxListCtrl*>(wxWindow::FindWindowByName(wxS("listCtrl"), w));
  std::vector<std::string> names;
  for (long i = 0; i < list->GetItemCount(); ++i) names.push_back(list->GetItemText(i).utf8_string());
  return names;
}

std::string RoomFixture::FrameLog() const { return frame->OutText->GetValue().utf8_string(); }

void RoomFixture::CloseWindow(RoomWindow* w) {
  w->Close(true);
  PumpUntil([&] { return !wxTopLevelWindows.Find(w); });
}
