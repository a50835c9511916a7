// Room test fixture over the engine's seams.
#include "roomengine.h"

#include "net/packet.h"
#include "room/wire.h"
#include "support/bytes.h"

// Sets up rooms on a test network with a manual clock and plays the remote members by hand. A test
// opens a room side, then attaches or links members to it; linking also goes through the exchange
// that makes the link. Send hands a message to the network under the member's session number, and
// Log and Names read back the outcome.
std::string Member::Record() const { return Rec(id, udp.Port(), name); }

void RoomEngineFixture::SetUp() {
  net = std::make_unique<memorywire::TestNetwork>(std::make_shared<memorywire::RecordingTransport>(), clock);
  net->me->name = wxS("Ada");
}

void RoomEngineFixture::TearDown() {
  net.reset();
  members.clear();
}

RoomSide* RoomEngineFixture::OpenRoom(bool owned, const std::string& name) {
  auto room = std::make_shared<Room>();
  room->name = wxString::FromUTF8(name);
  room->userid = owned ? net->me->id : 7777;
  room->host = wxS("127.0.0.1");
  RoomSide* w = net->NewRoomSide(room);
  // A side freed earlier in the test may have had the same address.
  net->seen.roomlog.erase(w);
  net->seen.closed.erase(w);
  w->Joined();
  net->currentrooms.push_back(w);
  return w;
}

Member& RoomEngineFixture::Attach(RoomSide* w, uint32_t id, const std::string& name) {
  return Attach(w, id, name, !w->Attached());
}

Member& RoomEngineFixture::Attach(RoomSide* w, uint32_t id, const std::string& name, bool ownjoin) {
  // The count is read before the push, so the members number their links 0x101, 0x201, 0x301 and
  // so on.
  members.push_back(
      std::make_unique<Member>(Peer(), id, name, static_cast<uint16_t>(0x100 * (members.size() + 1) + 1)));
  // Later pushes move only the pointers in the vector, so this reference stays good until
  // TearDown.
  Member& m = *members.back();
  auto user = std::make_shared<User>();
  user->session = m.theirs;
  m.session = net->NewSession(user, m.udp.Address());
  m.session->roomjoin = ownjoin;
  m.session->SetSessionHandler(w);
  return m;
}

Member& RoomEngineFixture::Link(RoomSide* w, uint32_t id, const std::string& name) {
  Member& m = Attach(w, id, name);
  Send(m, Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  Send(m, Head(P_PEER_RECORD) + m.Record());
  // Earlier members are drained too, so that nothing the exchange sent them turns up in the test's
  // next look.
  for (auto& other : members) other->udp.Drain();
  return m;
}

void RoomEngineFixture::Send(Member& m, const std::string& message) {
  net->Deliver(m.udp, m.session->number, message);
}

std::string RoomEngineFixture::Log(RoomSide* w) const {
  auto it = net->seen.roomlog.find(w);
  return it == net->seen.roomlog.end() ? std::string() : it->second;
}

std::vector<std::string> RoomEngineFixture::Names(RoomSide* w) const {
  std::vector<std::string> names;
  for (const UserPtr& member : w->Members()) names.push_back(member->name.utf8_string());
  return names;
}
