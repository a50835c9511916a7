// The network engine: construction, what it reports, and how its owner drives it.
#include "engine/network.h"

#include "net/packet.h"
#include "net/trace.h"

using namespace parlivox;

Network::Network(std::shared_ptr<Transport> net, Clock& time, Random& chance)
    : transport(std::move(net)), clock(&time), random(&chance) {
  me = std::make_shared<User>();
  // Identities are the low 32 bits of the clock when they are made.
  me->id = static_cast<uint32_t>(Now() & 0xFFFFFFFFu);
  me->listeningport = kFirstPort;
  me->directpeersnum = 0;
  me->maxdirectpeers = kMaxNetworkPeers;
}

Network::~Network() {
  // The rooms go first, while the records they share with the network still stand.
  leftrooms.clear();
  roomsides.clear();
  currentrooms.clear();
  joiningroom = nullptr;
  // Records may point back at the local user (a root pair); let go of every link so
  // that all records are freed with the engine.
  sessions.ForEach([](Session& s) {
    if (!s.user) return;
    s.user->daddy.reset();
    s.user->directpeers.clear();
  });
  if (me) {
    me->daddy.reset();
    me->directpeers.clear();
  }
}

namespace {
// The engine's random source, as the session table draws from it.
class SeamRandomSource : public RandomSource {
 public:
  explicit SeamRandomSource(Random& r) : random(r) {}
  uint32_t Below(uint32_t bound) override { return random.Below(bound); }

 private:
  Random& random;
};
}  // namespace

void Network::DrawSessionNumbersFromSeams() { sessions.SetRandomSource(std::make_unique<SeamRandomSource>(*random)); }

UserPtr Network::NewUser() const {
  auto user = std::make_shared<User>();
  user->id = static_cast<uint32_t>(Now() & 0xFFFFFFFFu);
  return user;
}

Observer& Network::Reports() const {
  static Observer nobody;  // has no state: every method does nothing
  return reports ? *reports : nobody;
}

void Network::NotifyUser(const wxString& text) {
  PARLIVOX_TRACE(me ? me->name : wxString(), text);
  Reports().OnLog(text);
}

void Network::OnOutOfDate(const wxString& text) { Reports().OnOutOfDate(text); }

RoomSide* Network::NewRoomSide(RoomPtr room) {
  roomsides.push_back(std::make_unique<RoomSide>(*this, me, std::move(room)));
  return roomsides.back().get();
}

void Network::FreeRoomLater(RoomSide* side) {
  currentrooms.remove(side);
  if (joiningroom == side) joiningroom = nullptr;
  for (auto it = roomsides.begin(); it != roomsides.end(); ++it) {
    if (it->get() != side) continue;
    leftrooms.push_back(std::move(*it));
    roomsides.erase(it);
    return;
  }
}

void Network::FreeLeftRooms() { leftrooms.clear(); }

void Network::OnDatagram(const wxIPV4address& from, const unsigned char* bytes, unsigned n) {
  FreeLeftRooms();
  if (n < 3 || n > kMaxDatagram) return;  // no head, or larger than any message
  Packet packet;
  if (!packet.Load(bytes, n)) return;
  Dispatch(packet, from);
}

void Network::Tick() {
  FreeLeftRooms();
  const long long now = Now();
  CheckNetworkJoins(now);
  CheckRoomJoins(now);
  CheckRoomList(now);
  CheckSilentPeers(now);
  CheckRepair(now);
  CheckCircleTest(now);
  if (daddypassdue && !circletest) PassDaddyOn(now);
  NoteRoomOwners();
}

void Network::RoomClosed(RoomSide* window) {
  currentrooms.remove(window);
  if (joiningroom == window) joiningroom = nullptr;
  if (window->OwnsEmptyRoom()) WithdrawRoom(window);
}

void Network::Leave() {
  while (!currentrooms.empty()) {
    RoomSide* w = currentrooms.front();
    w->Leave();
    // A room must leave the list when it is left; never loop on one that did not.
    if (!currentrooms.empty() && currentrooms.front() == w) currentrooms.pop_front();
  }
  if (joiningroom) {
    RoomSide* w = joiningroom;
    joiningroom = nullptr;
    w->Leave();
  }
  // And any room side that is neither (a window made, its join not begun yet).
  for (bool left = true; left;) {
    left = false;
    for (const auto& side : roomsides) {
      if (side->Left()) continue;
      side->Leave();
      left = true;
      break;  // Leave moves it out of the list
    }
  }
  SendTerminationSignals();
}
