// The room directory: making, announcing, listing, withdrawing and joining rooms,
// with the accept, redirect and contact steps of a room join.
#include "engine/network.h"
#include "net/constants.h"
#include "room/wire.h"

using parlivox::kGiveUpMs;
using parlivox::kResendMs;

namespace {

// Tells both ends of a new room link how this side sees the other.
void SendSeenAddress(parlivox::Transport& net, const wxIPV4address& seen, User& to) {
  wire::Compose(P_SEEN_ADDRESS, wire::Text{DottedIP(seen)}).Send(net, to);
}

// True when a datagram from `from` came from the owner of `room` as we know it: from the
// room's address, or from the address of the member record that bears the owner's id.
bool IsRoomOwnerAt(const Room& room, const wxIPV4address& from) {
  if (from.IPAddress() == room.host && from.Service() == room.port) return true;
  for (const UserPtr& u : room.users)
    if (u->id == room.userid) return u->addr.IPAddress() == from.IPAddress() && u->addr.Service() == from.Service();
  return false;
}

}  // namespace

bool Network::MakeRoom(Room* room) {
  // An heir takes over a record that named the departed owner.
  if (room->userid && room->userid != me->id) rooms.NoteReplacedOwner(room->id, room->userid, Now());
  rooms.ForgetReplacedOwner(room->id, me->id);
  room->userid = me->id;
  if (me->noconfig) {
    if (!me->daddy) {
      NotifyUser(wxS("Cannot make a room when not part of a network and using default or no configuration."));
      return false;
    }
    NotifyUser(wxS("Notification: Making room in no configuration mode."));
    const User* door = RoomDoor();
    room->host = door->host;
    room->port = door->listeningport;
  } else {
    NotifyUser(wxS("Notification: Making room in configured mode."));
    room->host = me->host;
    room->port = me->listeningport;
  }
  wire::Compose(P_ROOM_INFO, wire::RoomInfo{*room}).SendToAll(Net(), me->directpeers);
  return true;
}

// A peer that cannot be reached unasked takes room joins at its parent's address: the
// parent sends each joiner on to it and opens the way. A parent that cannot be reached
// unasked either would never see the joiners; a neighbour that can stands in for it.
const User* Network::RoomDoor() const {
  if (!me->noconfig) return me.get();
  if (!me->daddy || !me->daddy->noconfig) return me->daddy.get();
  for (const UserPtr& p : me->directpeers)
    if (!p->noconfig) return p.get();
  return me->daddy.get();
}

void Network::JoinRoom(const wxIPV4address& address, RoomSide* window) {
  AbandonJoin(window);
  joiningroom = window;
  auto user = NewUser();
  Session* s = NewSession(user, address);
  if (!s) return;
  s->roomjoin = true;
  NoteContact(address);
  if (!HasAddress(address)) NotifyUser(wxS("Error: The room's host cannot be reached (no usable address)."));
  wire::Compose(PREQ_JOIN_ROOM, wire::JoinRoom{s->number, window->JoinRecord()}).Send(Net(), *user);
  roomjoin = RoomJoinAttempt{s->number, s->since, s->since};
  NotifyUser(wxS("Notification: Joining room. (ID:") + Num(window->RoomId()) + wxS(")"));
}

void Network::AbandonJoin(RoomSide* replacement) {
  RoomSide* old = joiningroom;
  if (!old || old == replacement) return;
  for (RoomSide* w : currentrooms)
    if (w == old) return;  // a member rejoining keeps its window
  // A hidden window whose join was given up would keep its sound device, timer
  // and sessions for the rest of the run: close it for good.
  joiningroom = nullptr;
  old->Leave();
}

void Network::StopRoomJoin(RoomSide* window) {
  if (joiningroom != window) return;
  if (Session* s = roomjoin.session ? sessions.Find(roomjoin.session) : nullptr)
    if (!s->trash && s->roomjoin) s->Retire();
  joiningroom = nullptr;
  roomjoin = RoomJoinAttempt{};
}

void Network::WithdrawRoom(RoomSide* window) {
  NotifyUser(wxS("Removing the room."));
  rooms.RemoveRoom(window->RoomId());
  Reports().OnDirectoryChanged();
  wire::Compose(P_ROOM_REMOVED, wire::Id{window->RoomId()}).SendToAll(Net(), me->directpeers);
}

RoomSide* Network::FindRoom(uint32_t roomid) const {
  for (RoomSide* w : currentrooms)
    if (w->RoomId() == roomid) return w;
  return nullptr;
}

// A record travels on only when it tells this peer something new, so a record can
// never circle between two links for ever; one older than what this peer knows is
// answered with the newer record instead.
void Network::OnRoomInfo(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::RoomInfo info;
  if (!wire::Read(packet, info)) return;
  const Room& announced = info.room;
  RoomPtr entry = rooms.Find(announced.id);
  RoomSide* window = FindRoom(announced.id);
  RoomPtr known = entry ? entry : window ? window->room : nullptr;
  bool mine = window && window->me->id == window->room->userid;
  const long long now = Now();
  // Only we make ourselves the owner of a room we are in: a record that names us while
  // another owns it (or while we take our part of it below another) is an old one.
  if (window && announced.userid == me->id && (!mine || window->Merging())) {
    if (!window->Merging() && rooms.MayAnswer(announced.id, user->id, now))
      wire::Compose(P_ROOM_INFO, wire::RoomInfo{*window->room}).Send(Net(), *user);
    return;
  }
  // An owner announcing itself tells the room as it is now, even one that was replaced
  // before: it has taken the room again.
  const bool fromowner = user->id == announced.userid;
  if (fromowner) rooms.ForgetReplacedOwner(announced.id, announced.userid);
  if (mine && announced.userid != me->id && !rooms.WasReplaced(announced.id, announced.userid, now) &&
      window->MergeInto(announced)) {
    if (!entry) rooms.AddRoom(window->room);
    Reports().OnDirectoryChanged();
    rooms.PassedOn(announced.id, now);
    packet.SendToAll(Net(), me->directpeers, user.get());
    return;
  }
  if (known && ((!fromowner && rooms.WasReplaced(announced.id, announced.userid, now)) ||
                (mine && announced.userid != me->id))) {
    if (!OldRecordOfOurs(*known) && rooms.MayAnswer(announced.id, user->id, now))
      wire::Compose(P_ROOM_INFO, wire::RoomInfo{*known}).Send(Net(), *user);
    return;
  }
  if (known && known->userid == announced.userid && known->host == announced.host &&
      known->port == announced.port) {
    if (!entry) {
      rooms.AddRoom(known);
      Reports().OnDirectoryChanged();
    }
    // Nothing new here, but the peers beyond may have missed it (the owner's repeat).
    if (rooms.MayPassOn(announced.id, now)) packet.SendToAll(Net(), me->directpeers, user.get());
    return;
  }
  if (known && known->userid != announced.userid) rooms.NoteReplacedOwner(announced.id, known->userid, now);
  const uint32_t previous = known ? known->userid : 0;
  if (entry) {
    entry->userid = announced.userid;
    entry->host = announced.host;
    entry->port = announced.port;
    NotifyUser(wxS("Updating room info"));
  }
  if (window) window->TakeAnnouncement(announced, previous);
  // A first join on its way to the old owner (who may have just left) follows the room
  // to the new one.
  if (joiningroom && joiningroom != window && joiningroom->RoomId() == announced.id)
    joiningroom->TakeAnnouncement(announced, joiningroom->room->userid);
  if (!entry) rooms.AddRoom(window ? window->room : std::make_shared<Room>(announced));
  Reports().OnDirectoryChanged();
  rooms.PassedOn(announced.id, now);
  packet.SendToAll(Net(), me->directpeers, user.get());
}

void Network::ShareRooms(User& peer) {
  for (const RoomPtr& r : rooms.rooms)
    if (!OldRecordOfOurs(*r)) wire::Compose(P_ROOM_INFO, wire::RoomInfo{*r}).Send(Net(), peer);
}

// A room we owned and closed went on under our heir; should the heir's word not have
// reached us (the network was cut), our list still names us. Told, that record would
// read as its owner taking the room again, and send every joiner to a room that is gone.
bool Network::OldRecordOfOurs(const Room& room) const {
  if (room.userid != me->id) return false;
  const RoomSide* window = FindRoom(room.id);
  return !window || window->me->id != window->room->userid;
}

void Network::RequestRoomList() {
  if (me->directpeers.empty()) return;
  wire::Compose(PREQ_ROOM_LIST).Send(Net(), *me->directpeers.front());
  KeepAskingForRoomList(Now());
}

// A lost request, or a lost answer, would leave the list empty until the user thinks
// of pressing "Update": while it stays empty the request goes out again, a few times.
void Network::KeepAskingForRoomList(long long now) {
  rooms.listing.left = parlivox::kRoomListAsks;
  rooms.listing.next = now + parlivox::kRoomListAskMs;
}

void Network::CheckRoomList(long long now) {
  Rooms::Listing& listing = rooms.listing;
  if (!listing.next) return;
  if (!rooms.rooms.empty() || me->directpeers.empty()) {
    listing = Rooms::Listing{};
    return;
  }
  if (now < listing.next) return;
  if (listing.left == 0) {
    // The last request had its time to be answered: nothing is known.
    listing = Rooms::Listing{};
    return;
  }
  --listing.left;
  listing.next = now + parlivox::kRoomListAskMs;
  wire::Compose(PREQ_ROOM_LIST).Send(Net(), *me->directpeers.front());
}

void Network::OnRoomRemoved(Packet& packet, Session*, const UserPtr& user, const wxIPV4address&) {
  wire::Id removed;
  if (!wire::Read(packet, removed)) return;
  rooms.RemoveRoom(removed.id);
  Reports().OnDirectoryChanged();
  packet.SendToAll(Net(), me->directpeers, user.get());
}

void Network::OnRoomListRequest(Packet&, Session*, const UserPtr& user, const wxIPV4address&) {
  NotifyUser(wxS("Notification: Sending room listing..."));
  ShareRooms(*user);
}

void Network::RedirectRoomJoiner(const UserPtr& joiner, User& member) {
  wxString ip = DottedIP(member.addr);
  wire::Compose(P_ROOM_JOIN_REDIRECT, wire::Redirect{member.listeningport, ip}).Send(Net(), *joiner);
  NotifyUser(wxS("Redirecting him to...\n") + ip + wxS(":") + Num(member.listeningport));
  wire::Compose(PREQ_CONTACT_USER, wire::Record{*joiner}).Send(Net(), member);
}

void Network::OnJoinRoomRequest(Packet& packet, Session*, const UserPtr& user, const wxIPV4address& from) {
  wire::JoinRoom request;
  if (!wire::Read(packet, request)) return;
  const Room& wanted = request.room;
  user->session = request.session;
  RoomSide* window = FindRoom(wanted.id);
  const UserPtr doorof = me->FindDirectPeer(wanted.userid);
  UserPtr owner = doorof;
  // The room's address is ours (its record names us) while its owner, a peer that cannot
  // be reached unasked, hangs below us: joins of it come here, and the owner is asked to
  // take them, even when we are in the room ourselves. Only the owner, the root of the
  // room tree, can take any joiner: a member that rejoins brings the members below it
  // along, and we may be one of them (we would link it below us, a circle), or our window
  // may wait for this very owner (nobody would answer).
  // A join that names another address was sent on to us, by an owner with no free link:
  // our window takes it while it is linked into the room.
  // A room we own is never another's door, even when a neighbour's id is the same as ours
  // (ids come from the clock: two peers started in the same moment can share one).
  const bool door = doorof && wanted.userid != me->id && wanted.port == me->listeningport && wanted.host == me->host;
  // A member that waits for the room to be inherited asks the heir, naming it the owner
  // at the departed owner's address. Taken by a member that is no owner, it would hang
  // below one that may well hang below it: it is left to ask the next in line.
  if (window && wanted.userid == me->id && window->room->userid != me->id &&
      (wanted.host != me->host || wanted.port != me->listeningport))
    return;
  // The owner of our room, a member still, asking to join it below us as its owner: it
  // took an old record of the room, from before we left its ownership, for another
  // owner's. We hang below it, so linking it below us would close a circle; unanswered,
  // it keeps its room. (An owner that left the room comes back as any joiner does.)
  if (window && wanted.userid == me->id && window->room->userid != me->id && window->Listed(window->room->userid) &&
      IsRoomOwnerAt(*window->room, from))
    return;
  if (door || !window || (!window->Attached() && owner)) window = nullptr;
  else owner = nullptr;
  if (!window && !owner) {
    // Nothing is kept for a request that leads nowhere: a flood of them costs no
    // session number.
    NotifyUser(wxS("Notification: Remote user asked for nonexistant room. (ID:") + Num(wanted.id) + wxS(")"));
    return;
  }
  // The request's own session is never used again; retiring it at once means no
  // datagram can reach its record after the room window has let go of it.
  Session* first = NewSession(user, from);
  if (!first) return;
  first->Retire();
  if (!window) {
    RedirectRoomJoiner(user, *owner);
    return;
  }
  // The same request again: its answer was lost. The link made for it answers again.
  for (const AcceptedRoomJoin& a : acceptedroomjoins) {
    if (a.ip != from.IPAddress() || a.port != from.Service() || a.theirs != request.session) continue;
    Session* found = sessions.Find(a.ours);
    if (!found || found->trash || found->handler != window) break;
    Session& s = *found;
    wire::Compose(P_ROOM_JOIN_ACCEPTED, wire::SessionNumber{s.number}).Send(Net(), *s.user);
    SendSeenAddress(Net(), from, *s.user);
    return;
  }
  // A member linked to us in the room already (our father, most often: it lost its own
  // and the room's address is ours) would close a circle as our son. The room's owner
  // takes it when it hangs below us in the network; else it asks elsewhere.
  for (const UserPtr& link : window->me->directpeers) {
    if (link->addr.IPAddress() != from.IPAddress() || link->addr.Service() != from.Service()) continue;
    if (doorof) RedirectRoomJoiner(user, *doorof);
    return;
  }
  // A member that hangs below no one for now (its father left and it is on its way
  // back, or it waits for the heir) takes nobody in: the joiner could be the very member
  // it is about to join, which would close a circle in the room. The joiner asks again.
  if (!window->Attached()) return;
  if (window->HasFreeLink()) {
    Session* s = NewSession(user, from);
    if (!s) return;
    wire::Compose(P_ROOM_JOIN_ACCEPTED, wire::SessionNumber{s->number}).Send(Net(), *user);
    window->BindSession(*s);
    SendSeenAddress(Net(), from, *user);
    acceptedroomjoins.push_front(AcceptedRoomJoin{from.IPAddress(), from.Service(), request.session, s->number});
    if (acceptedroomjoins.size() > 64) acceptedroomjoins.pop_back();
    return;
  }
  if (UserPtr member = window->PickLink()) RedirectRoomJoiner(user, *member);
}

void Network::OnRoomJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address&) {
  if (!joiningroom) {
    // A join that is already done: a redirect and a contact that follow each other
    // each send a request, and a member may accept both. The member's window then
    // talks on this link too (its P_SEEN_ADDRESS now, its P_END_SESSION when it
    // leaves), which is no business of the network's: let nothing more through.
    if (s->roomjoin) s->Retire();
    return;
  }
  wire::SessionNumber accepted;
  if (!wire::Read(packet, accepted)) return;
  RoomSide* window = joiningroom;
  user->session = accepted.session;
  window->BindSession(*s);
  SendSeenAddress(Net(), user->addr, *user);
  wire::Compose(PREQ_ROOM_LIST).Send(Net(), *user);
  window->Joined(s->number);
  currentrooms.remove(window);
  currentrooms.push_back(window);
  joiningroom = nullptr;
  roomjoin = RoomJoinAttempt{};
  // What overtook the acceptance is handled now, in the order it came.
  std::list<Packet> early;
  early.swap(s->early);
  for (Packet& p : early)
    if (!s->trash) window->OnPacket(p, *s);
}

bool Network::HoldEarlyRoomMessage(const Packet& packet, Session& s) {
  if (!s.roomjoin || !joiningroom || s.number != roomjoin.session || packet.Remaining() == 0) return false;
  unsigned char head = packet.data[0];
  if (wire::ShapeOf(wire::Protocol::Room, head) == wire::Shape::Unknown || head == P_END_SESSION ||
      head == PREQ_CONTACT_USER)
    return false;
  if (s.early.size() < 8) s.early.push_back(packet);
  return true;
}

void Network::OnRoomJoinRedirect(Packet& packet, Session* s, const UserPtr&, const wxIPV4address&) {
  if (!joiningroom) return;
  wire::Redirect redirect;
  if (!wire::Read(packet, redirect)) return;
  NotifyUser(wxS("Being redirected to...\n") + redirect.host + wxS(":") + Num(redirect.port));
  // The refusing peer's record is done with: its session is retired so that
  // nothing can reach the record through it again.
  s->Retire();
  s->user.reset();
  NotifyUser(wxS("Notification: Attempting to connect to remote user..."));
  wxIPV4address address;
  SetAddress(address, redirect.host, redirect.port);
  const int returns = roomjoin.returns;
  JoinRoom(address, joiningroom);
  roomjoin.redirected = true;
  roomjoin.returns = returns;
}

void Network::OnContactRequest(Packet& packet, Session*, const UserPtr&, const wxIPV4address&) {
  wire::Record joiner;
  if (!wire::Read(packet, joiner)) return;
  joiner.user.session = 0;
  NoteContact(joiner.user.addr);
  wire::Compose(P_CONTACT).Send(Net(), joiner.user);
}

void Network::OnContact(Packet&, Session*, const UserPtr&, const wxIPV4address& from) {
  if (!joiningroom) return;
  // The member we were sent to opens its way to us while our request to it is already on
  // its way: that request goes again on its own session. A second request on a new one
  // could be accepted as well, and the member would keep a second link to us that no one
  // answers on, until it takes it for our departure.
  Session* s = roomjoin.session ? sessions.Find(roomjoin.session) : nullptr;
  if (s && !s->trash && s->roomjoin && s->user && s->peerip == parlivox::EndpointOf(from).ip && s->peerport == from.Service()) {
    wire::Compose(PREQ_JOIN_ROOM, wire::JoinRoom{s->number, joiningroom->JoinRecord()}).Send(Net(), *s->user);
    roomjoin.sent = Now();
    return;
  }
  JoinRoom(from, joiningroom);
}

// A room join whose request or acceptance was lost asks again on the same session;
// one that gets no answer at all ends with an error, and the user may try again.
void Network::CheckRoomJoins(long long now) {
  for (RoomSide* w : std::list<RoomSide*>(currentrooms)) w->CheckLinks(now);
  if (!joiningroom || !roomjoin.session) return;
  Session* found = sessions.Find(roomjoin.session);
  if (!found || found->trash || !found->roomjoin || !found->user) return;
  Session& s = *found;
  if (roomjoin.redirected && roomjoin.returns < parlivox::kRedirectReturns &&
      now - roomjoin.started >= parlivox::kRedirectWaitMs) {
    // The member this join was sent to may have left just now: the room is asked again
    // and picks another.
    RoomSide* window = joiningroom;
    const int returns = roomjoin.returns + 1;
    s.Retire();
    NotifyUser(wxS("Notification: The member I was sent to does not answer; I ask the room again."));
    wxIPV4address address;
    SetAddress(address, window->room->host, window->room->port);
    JoinRoom(address, window);
    roomjoin.returns = returns;
    return;
  }
  if (now - roomjoin.started >= kGiveUpMs) {
    RoomSide* window = joiningroom;
    roomjoin = RoomJoinAttempt{};
    s.Retire();
    joiningroom = nullptr;
    window->JoinFailed();
    return;
  }
  if (now - roomjoin.sent < kResendMs) return;
  roomjoin.sent = now;
  wire::Compose(PREQ_JOIN_ROOM, wire::JoinRoom{s.number, joiningroom->JoinRecord()}).Send(Net(), *s.user);
}
