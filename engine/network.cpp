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

void Network::NotifyUser(const wxString& text) { PARLIVOX_TRACE(me ? me->name : wxString(), text); }

void Network::OnOutOfDate(const wxString& text) { NotifyUser(text); }

void Network::OnDatagram(const wxIPV4address& from, const unsigned char* bytes, unsigned n) {
  if (n < 3 || n > kMaxDatagram) return;  // no head, or larger than any message
  Packet packet;
  if (!packet.Load(bytes, n)) return;
  Dispatch(packet, from);
}

void Network::Tick() {
  const long long now = Now();
  CheckNetworkJoins(now);
  CheckRoomJoins(now);
  CheckRoomList(now);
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
  SendTerminationSignals();
}
