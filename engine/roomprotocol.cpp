// The room protocol: routing each room message by its head, and relaying along the room tree.
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "engine/network.h"
#include "engine/observer.h"
#include "engine/roomside.h"
#include "net/constants.h"
#include "net/packet.h"
#include "net/trace.h"
#include "room/wire.h"

void RoomSide::OnPacket(Packet& packet, Session& session) {
  if (closing) return;
  UserPtr sender = session.user;  // keeps the record alive while its message is handled
  if (!sender) return;
  const unsigned char* bytes = packet.data + packet.Size();
  const unsigned n = packet.Remaining();
  unsigned char head = packet.Read8();
  if (!packet.Ok()) return;
  const bool relayed = head == P_VOICE || head == P_TEXT || head == P_ADDED_USER || head == P_REMOVED_USER;
  // Word that this member, or one of its links, left is answered on every link it comes
  // on, copy or not: each side that said it must hear otherwise, and the answer goes to
  // that side alone.
  if (head == P_REMOVED_USER && DeniesRemoval(packet, sender)) return;
  if (relayed && recent.Seen(bytes, n, session.number, Now()) &&
      !(head == P_ADDED_USER && FromItsSide(packet, *sender))) {
    if (head == P_TEXT) PARLIVOX_TRACE(me->name + wxS("/room"), wxS("text repeat from ") + sender->name);
    return;
  }
  switch (head) {
    case P_VOICE: OnVoice(packet, sender); break;
    case P_TEXT: OnText(packet, sender); break;
    case P_ADDED_USER: OnAddedUser(packet, session); break;
    case P_REMOVED_USER: OnRemovedUser(packet, sender); break;
    case PREQ_USER_LIST: OnUserListRequest(packet, sender); break;
    case P_SEEN_ADDRESS: OnSeenAddress(packet, session); break;
    case P_ADDED_PEER: OnAddedPeer(packet, sender); break;
    case P_DROPPED_PEER: OnDroppedPeer(packet, session, bytes, n); break;
    case P_PEER_RECORD: OnPeerRecord(packet, session); break;
    case P_END_SESSION: OnEndSession(packet, session, sender); break;
    case PREQ_CONTACT_USER: OnContactRequest(packet, sender); break;
    default: break;  // not a room message
  }
}

// The tree has no cycles and every member passes a message on to all its links but
// the one it came from, so each member gets it once. The sender is known by identity:
// the session's user is itself the entry in the links.
void RoomSide::Relay(const Packet& received, const User* except) {
  const unsigned n = received.Size() + received.Remaining();  // every byte that arrived
  Packet::SendMessageToAll(Net(), me->directpeers, except, received.data, n);
}

void RoomSide::SendToLinks(Packet& message, const User* except) { message.SendToAll(Net(), me->directpeers, except); }

void RoomSide::OnVoice(Packet& packet, const UserPtr& sender) {
  uint32_t speakerid;
  SpeexFrame frame;
  if (!ReadVoice(packet, speakerid, frame)) return;
  // Our own voice come back (a circle in the tree for a moment): neither played to us nor
  // sent round again.
  if (speakerid == me->id) return;
  // Passed on first: the members further along need not wait for this one.
  Relay(packet, sender.get());
  // Played under the id in the payload, so relayed voice keeps its speaker; the sound
  // side decodes it.
  Obs().OnVoice(*this, speakerid, frame);
}

void RoomSide::OnText(Packet& packet, const UserPtr& sender) {
  wire::Text line;
  if (!wire::Read(packet, line)) return;
  ShowLine(line.text);
  Relay(packet, sender.get());
  if (parlivox::Tracing()) TraceText(wxS("text from ") + sender->name, line.text, sender.get());
}

void RoomSide::OnAddedUser(Packet& packet, Session& session) {
  wire::Record added;
  if (!wire::Read(packet, added)) return;
  const uint32_t id = added.user.id;
  // A new link's list crossing this member's word that someone left: not passed on,
  // or the departed member would be listed again through the whole room. The link
  // hears of the departure from this side and says so again if it knows better.
  if (Doubts(id, session)) {
    PARLIVOX_TRACE(me->name + wxS("/room"), wxS("doubt add ") + added.user.name + wxS(" from ") + session.user->name);
    return;
  }
  const bool news = !Listed(id);
  // Word of it came back after its link left, so it is still in the room; but not from
  // a link made since, whose list only repeats what it was told (by this side, among
  // others) and says nothing of where the member hangs now.
  auto waited = awaited.find(id);
  if (waited != awaited.end() && session.since < waited->second - parlivox::kReturnWaitMs) awaited.erase(waited);
  if (news) PARLIVOX_TRACE(me->name + wxS("/room"), wxS("add ") + added.user.name + wxS(" from ") + session.user->name);
  OnAddUser(std::make_shared<User>(added.user));  // freed at once when already listed
  if (news) heardfrom[id] = session.user->id;
  Relay(packet, session.user.get());
  if (news) EchoMember(id, session.user->id);
}

// Word that a member is here, from the member itself or the link it hangs on, is the
// word of the side that knows: the same bytes just in from elsewhere (a list sent again
// to a new link, say) may be what a guess that it left crossed on the way, and the side
// that took the guess hears otherwise only through this. Reads from a copy.
bool RoomSide::FromItsSide(const Packet& packet, const User& sender) const {
  Packet copy = packet;
  wire::Record added;
  if (!wire::Read(copy, added)) return false;
  return added.user.id == sender.id || sender.FindDirectPeer(added.user.id);
}

// An old word about this member's own earlier stay, or about a member linked to this
// one right now: it is here, and the side that thinks otherwise is told so. Reads from a
// copy, so the packet is left as it came.
bool RoomSide::DeniesRemoval(const Packet& packet, const UserPtr& sender) {
  Packet copy = packet;
  wire::Id removed;
  if (!wire::Read(copy, removed)) return false;
  UserPtr here = removed.id == me->id ? me : me->FindDirectPeer(removed.id);
  if (!here) return false;
  PARLIVOX_TRACE(me->name + wxS("/room"), wxS("deny removal of ") + here->name + wxS(" from ") + sender->name);
  wire::Compose(P_ADDED_USER, wire::Record{*here}).Send(Net(), *sender);
  // Said again as it then stands: the side that took the member for gone believes no
  // word of it for a moment.
  EchoMember(here->id, 0);
  return true;
}

void RoomSide::OnRemovedUser(Packet& packet, const UserPtr& sender) {
  wire::Id removed;
  if (!wire::Read(packet, removed)) return;
  Relay(packet, sender.get());
  const bool news = Listed(removed.id);
  if (news && parlivox::Tracing())
    for (const UserPtr& member : users)
      if (member->id == removed.id) parlivox::TraceLine(me->name + wxS("/room"), wxS("remove ") + member->name + wxS(" from ") + sender->name);
  OnRemoveUser(removed.id);
  if (news) EchoMember(removed.id, sender->id);
}

void RoomSide::OnUserListRequest(Packet&, const UserPtr& sender) {
  for (const UserPtr& member : users) wire::Compose(P_ADDED_USER, wire::Record{*member}).Send(Net(), *sender);
}

// Both ends of a new link are told how the other end sees them, and answer with their
// own record: the address seen, their own listening port.
void RoomSide::OnSeenAddress(Packet& packet, Session& session) {
  wire::Text seen;
  if (!wire::Read(packet, seen)) return;
  me->host = seen.text;
  SendPeerRecord(session);
}

void RoomSide::SendPeerRecord(Session& session) {
  wire::Compose(P_PEER_RECORD, wire::Record{*me}).Send(Net(), *session.user);
  session.recordsent = true;
}

// The sender's own links, as this member pictures them; the ownership rule reads them.
void RoomSide::OnAddedPeer(Packet& packet, const UserPtr& sender) {
  wire::Record peer;
  if (!wire::Read(packet, peer)) return;
  sender->directpeers.push_back(std::make_shared<User>(peer.user));
  NotifyUser(wxS("P_ADDED_PEER") + peer.user.name);
}

// Said by a member of one of its own links, this corrects the picture of its links.
// Said of a member it was never pictured linked to, it is that member's guess that the
// other left (see CheckReturns): a peer that knows only the plain messages finds
// nothing to correct, and keeps its list as it is.
void RoomSide::OnDroppedPeer(Packet& packet, Session& session, const unsigned char* bytes, unsigned n) {
  wire::Id dropped;
  if (!wire::Read(packet, dropped)) return;
  const UserPtr& sender = session.user;
  if (sender->FindDirectPeer(dropped.id)) {
    sender->RemoveDirectPeer(dropped.id);
    return;
  }
  // This member, or one linked here, is no guess: the side that took it for gone is
  // told that it is here, and lists it again with everyone on the way. Every side that
  // guessed so is told, however close together their guesses come (they often come in
  // step: all the old owner's sons give up waiting for each other at the same moment).
  UserPtr here = dropped.id == me->id ? me : me->FindDirectPeer(dropped.id);
  if (here) {
    wire::Compose(P_ADDED_USER, wire::Record{*here}).Send(Net(), *sender);
    return;
  }
  if (recent.Seen(bytes, n, session.number, Now())) return;
  PARLIVOX_TRACE(me->name + wxS("/room"), wxS("guess from ") + sender->name + wxS(" that this one left: ") + Num(dropped.id));
  Relay(packet, sender.get());
  if (Listed(dropped.id)) GuessGone(dropped.id, sender->id);
}

// Opens the way for a joiner behind a NAT: the datagram goes to the network logic
// (session 0) of the address in the record, not back to the sender.
void RoomSide::OnContactRequest(Packet& packet, const UserPtr&) {
  wire::Record joiner;
  if (!wire::Read(packet, joiner)) return;
  Main().NoteContact(joiner.user.addr);
  wire::Compose(P_CONTACT).Send(Net(), joiner.user);
}
