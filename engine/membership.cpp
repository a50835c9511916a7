// Room membership: taking a direct peer, the member list and its control, and leaving a room.
#include <algorithm>
#include <iterator>
#include <utility>

#include "engine/network.h"
#include "engine/observer.h"
#include "engine/roomside.h"
#include "net/constants.h"
#include "net/packet.h"
#include "net/peertree.h"
#include "net/trace.h"
#include "room/wire.h"

namespace {
Packet RecordMessage(unsigned char head, const User& user) { return wire::Compose(head, wire::Record{user}); }
}  // namespace

// P_PEER_RECORD: the sender becomes a direct peer; it learns the members and this
// member's links, and the rest of the room learns of it.
void RoomSide::OnPeerRecord(Packet& packet, Session& session) {
  wire::Record record;
  if (!wire::Read(packet, record)) return;
  UserPtr sender = session.user;
  // The peer saw this side's address; if the note of its own address never came
  // (lost), this side answers all the same, or the link would stay one-way.
  if (!session.recordsent) SendPeerRecord(session);
  // The sender's own view of itself; its address stays the one its datagrams come
  // from, which is the only one that reaches it through a NAT that maps ports anew.
  CopyRecord(*sender, record.user);
  // A second record on a link that is already taken (both ends answered each other
  // twice over a lossy or reordering network) changes nothing more.
  if (IsDirectPeer(*me, sender.get())) return;
  departed.erase(sender->id);  // it is back
  PARLIVOX_TRACE(me->name + wxS("/room"), wxS("link to ") + sender->name);

  if (merging && !hasfather && Listed(sender->id)) {
    // Taken in by a member of our own part: the two parts were one already, and this
    // link would close a circle.
    for (Session* s : std::list<Session*>(sessions))
      if (s->user == sender) s->End();
    EndMerge();
    return;
  }
  if (!me->FindDirectPeer(sender->id)) {
    // The member that took this one's own join request, while it hangs below no one,
    // is its father, which must stand first even when sons stayed on after the old
    // father left. A member that joined through this one is a son, whenever its record
    // comes (it may come just after the old father left): taken for the father, each
    // of the two would hang below the other, a part of the room with no way to its owner.
    bool father = !hasfather && room->userid != me->id && session.roomjoin;
    AddDirectPeer(*me, sender, father);
    if (father) {
      hasfather = true;
      merging = false;  // taken into the other owner's room
    }
  }
  PublishVoiceLinks();

  SendMemberList(*sender);
  // Some of it may be lost on the way; it is sent again, as things then stand.
  listechoes[sender->id] = Echo{Now() + parlivox::kResendMs, parlivox::kListEchoes, 0};

  for (const UserPtr& peer : me->directpeers) {
    if (peer->id != sender->id) RecordMessage(P_ADDED_PEER, *sender).Send(Net(), *peer);
    RecordMessage(P_ADDED_PEER, *peer).Send(Net(), *sender);
  }

  Packet added = RecordMessage(P_ADDED_USER, *sender);
  awaited.erase(sender->id);
  OnAddUser(sender);
  SendToLinks(added, sender.get());
  // A new link is news even of a member listed before (one that came back): the
  // members that waited for it must hear of it.
  EchoMember(sender->id, sender->id);
}

bool RoomSide::Listed(uint32_t id) const {
  return std::any_of(users.begin(), users.end(), [id](const UserPtr& member) { return member->id == id; });
}

bool RoomSide::MemberWord(uint32_t id, Packet& word) const {
  for (const UserPtr& member : users) {
    if (member->id != id) continue;
    word = RecordMessage(P_ADDED_USER, *member);
    return true;
  }
  if (!departed.count(id)) return false;
  word = wire::Compose(P_REMOVED_USER, wire::Id{id});
  return true;
}

void RoomSide::SendMemberList(User& to) {
  // Not the members the link itself told of: it knows them, and its word coming back
  // would keep one that has left on every list of the room, long after its departure.
  for (const UserPtr& member : users) {
    auto from = heardfrom.find(member->id);
    if (from == heardfrom.end() || from->second != to.id) RecordMessage(P_ADDED_USER, *member).Send(Net(), to);
  }
  // And who left lately: the link may come from a part of the room that was cut off
  // when they left, and would list them for ever.
  const long long now = Now();
  for (auto it = departed.begin(); it != departed.end();) {
    if (now - it->second > parlivox::kDepartedMemoryMs) {
      it = departed.erase(it);
      continue;
    }
    wire::Compose(P_REMOVED_USER, wire::Id{it->first}).Send(Net(), to);
    ++it;
  }
  // And who is guessed gone, said as a guess.
  for (auto it = guessed.begin(); it != guessed.end();) {
    if (now - it->second > parlivox::kDepartedMemoryMs) {
      it = guessed.erase(it);
      continue;
    }
    if (it->first != to.id) wire::Compose(P_DROPPED_PEER, wire::Id{it->first}).Send(Net(), to);
    ++it;
  }
}

void RoomSide::EchoMember(uint32_t id, uint32_t except) {
  memberechoes[id] = Echo{Now() + parlivox::kResendMs, parlivox::kMemberEchoes, except};
}

// What is sent again is this member's word as it stands now, not the message that was
// news: a member who came and went in between is told as gone, and one who came back
// as here, so a late repeat never undoes a newer change.
void RoomSide::SendEchoes(long long now) {
  auto due = [now](std::map<uint32_t, Echo>& echoes, auto send) {
    for (auto it = echoes.begin(); it != echoes.end();) {
      Echo& e = it->second;
      if (now < e.due) {
        ++it;
        continue;
      }
      send(it->first, e.except);
      e.due = now + parlivox::kResendMs;
      it = --e.left > 0 ? std::next(it) : echoes.erase(it);
    }
  };
  due(memberechoes, [this](uint32_t id, uint32_t except) {
    Packet word;
    if (!MemberWord(id, word)) return;
    for (const UserPtr& peer : me->directpeers)
      if (peer->id != except) word.Send(Net(), *peer);
  });
  // A guess is said again only while nothing has listed the member here since.
  due(guessechoes, [this](uint32_t id, uint32_t except) {
    if (Listed(id)) return;
    Packet guess = wire::Compose(P_DROPPED_PEER, wire::Id{id});
    for (const UserPtr& peer : me->directpeers)
      if (peer->id != except) guess.Send(Net(), *peer);
  });
  due(listechoes, [this](uint32_t linkid, uint32_t) {
    if (UserPtr link = me->FindDirectPeer(linkid)) SendMemberList(*link);
  });
}

void RoomSide::AwaitReturns(const User& leaver) {
  const long long until = Now() + parlivox::kReturnWaitMs;
  for (const UserPtr& link : leaver.directpeers)
    if (link->id != me->id && !me->FindDirectPeer(link->id)) awaited[link->id] = until;
}

void RoomSide::CheckReturns(long long now) {
  for (auto it = awaited.begin(); it != awaited.end();) {
    const uint32_t id = it->first;
    if (now < it->second) {
      ++it;
      continue;
    }
    it = awaited.erase(it);
    if (!Listed(id) || me->FindDirectPeer(id)) continue;
    // Word of it passing through says nothing of where it hangs now (lists of new links
    // repeat it), so it is taken for gone. That stays a guess: it may be alive and on its
    // way back (waiting for the room's new owner, say), and a peer that knows only the
    // plain room messages takes a word of a departure for a fact, even about itself, and
    // passes it on. So the room is not told that it left: it is told, as a link this
    // member dropped, which such a peer finds nothing to correct by, and the others take
    // for the guess. No departure is noted: the next word that it is here lists it again.
    PARLIVOX_TRACE(me->name + wxS("/room"), wxS("awaited in vain, taken off: ") + Num(id));
    Packet guess = wire::Compose(P_DROPPED_PEER, wire::Id{id});
    SendToLinks(guess, nullptr);
    GuessGone(id, 0);
  }
}

void RoomSide::GuessGone(uint32_t id, uint32_t from) {
  ForgetMember(id);
  const long long now = Now();
  guessed.emplace(id, now);
  guessechoes[id] = Echo{now + parlivox::kResendMs, parlivox::kMemberEchoes, from};
}

bool RoomSide::Doubts(uint32_t id, const Session& link) const {
  auto it = departed.find(id);
  if (it == departed.end()) return false;
  const long long now = Now();
  return now - it->second < parlivox::kDepartureHoldMs || now - link.since < parlivox::kFreshLinkMs;
}

bool RoomSide::Attached() const { return room->userid == me->id || (hasfather && connected); }

bool RoomSide::HasFreeLink() const { return me->directpeersnum < me->maxdirectpeers; }

UserPtr RoomSide::PickLink() const {
  if (me->directpeers.empty()) return nullptr;
  auto chosen = me->directpeers.begin();
  std::advance(chosen, Main().random->Below(static_cast<uint32_t>(me->directpeers.size())));
  return *chosen;
}

void RoomSide::Joined(uint16_t through) {
  joinlink = through;
  joined = true;
  connected = true;
  waitingsince = 0;
  askingheir = false;
  heirs.clear();
  heirturn = 0;
  triedhosts.clear();
  Obs().OnRoomJoined(*this);
}

// Only a side that is in the room can own it: a join that never went through may carry
// a record that still names this peer (an owner that closed its room window and came
// back before it heard of its heir), and must not take the heir's room off the network.
bool RoomSide::OwnsEmptyRoom() const { return connected && me->id == room->userid && me->directpeers.empty(); }

void RoomSide::CheckLinks(long long now) {
  using parlivox::kGiveUpMs;
  using parlivox::kResendMs;
  if (closing) return;
  SendEchoes(now);
  CheckReturns(now);
  bool lostfather = false;
  for (Session* s : std::list<Session*>(sessions)) {
    if (s->trash || !s->user) continue;
    if (IsDirectPeer(*me, s->user.get())) {
      CheckSilentLink(*s, now);
      continue;
    }
    if (now - s->since >= kGiveUpMs) {
      // The other end never answered: it is gone, or the way to it is.
      s->End();
      lostfather = lostfather || (!hasfather && s->number == joinlink);
      continue;
    }
    if (now - s->nudged < kResendMs) continue;
    s->nudged = now;
    wire::Compose(P_SEEN_ADDRESS, wire::Text{DottedIP(s->user->addr)}).Send(Net(), *s->user);
  }
  // A merge whose join went through without giving us a father (the member that took
  // us was one of our own links) leaves this part where it was.
  if (merging && !hasfather && Main().joiningroom != this && now - mergestarted >= 2 * parlivox::kGiveUpMs)
    EndMerge();
  bool owner = room->userid == me->id;
  if (owner) {
    CheckDoor();
    RepeatAnnouncement(now);
  }
  if (lostfather && !owner && !hasfather && connected && Main().joiningroom != this) {
    NotifyUser(wxS("//The member I joined through never answered, so I rejoin the room"));
    Rejoin();
    return;
  }
  if (connected || owner || Main().joiningroom == this) {
    waitingsince = 0;
    return;
  }
  if (!waitingsince) waitingsince = now;
  if (now - waitingsince < parlivox::kInheritWaitMs) return;
  // The announcement may be lost, or the network that carries it cut: ask the heir. An
  // heir that does not answer left as well (often in the same moment as the owner), and
  // the next son in the owner's order stands in for him; every son goes down the same
  // line, so they all end up with the same one.
  while (heirturn < heirs.size() && heirs[heirturn]->id != me->id && !HasAddress(heirs[heirturn]->addr)) ++heirturn;
  if (heirturn < heirs.size()) {
    const UserPtr heir = heirs[heirturn++];
    if (heir->id == me->id) {
      NotifyUser(wxS("//The heir did not answer, so I am next in line and inherit the room"));
      heirs.clear();
      if (Main().MakeRoom(room.get())) {
        connected = true;
        waitingsince = 0;
      }
      return;
    }
    NotifyUser(heirturn == 1 ? wxString(wxS("//No word of the new owner yet, so I ask his heir to take me back"))
                             : wxS("//The heir did not answer, so I ask the next in line: ") + heir->name);
    askingheir = true;
    askedheir = heir->id;
    Main().JoinRoom(heir->addr, this);
    return;
  }
  if (now - waitingsince < kGiveUpMs) return;
  // The heir never announced itself (it may have left as well): ask the room again.
  waitingsince = 0;
  Rejoin();
}

void RoomSide::CheckDoor() {
  // Joins of the room go to the owner's address, or, while it cannot be reached unasked,
  // to a neighbour's. When that changes (the neighbour left, or the owner turned out to
  // be reachable), joins sent to the old address go nowhere: the room is announced again.
  const Network& net = Main();
  const User* door = net.RoomDoor();
  if (!door) return;
  if (room->host == door->host && room->port == door->listeningport) return;
  NotifyUser(wxS("//Joins of my room now go to another address, so I announce the room again"));
  Main().MakeRoom(room.get());
}

void RoomSide::RepeatAnnouncement(long long now) {
  if (!lastrepeat) lastrepeat = now;
  if (now - lastrepeat < parlivox::kRoomRepeatMs) return;
  lastrepeat = now;
  wire::Compose(P_ROOM_INFO, wire::RoomInfo{*room}).SendToAll(Net(), Main().me->directpeers);
}

void RoomSide::CheckSilentLink(Session& s, long long now) {
  const long long silent = now - std::max(s.heardat, s.since);
  if (silent >= parlivox::kSilentLinkMs + parlivox::kGiveUpMs) {
    NotifyUser(s.user->name + wxS(" stopped answering; I take it that he left"));
    Packet none;
    OnEndSession(none, s, UserPtr(s.user));
    return;
  }
  if (silent < parlivox::kSilentLinkMs || now - s.nudged < parlivox::kResendMs) return;
  // Any peer answers this with its record, on this link: proof that it is still there.
  s.nudged = now;
  wire::Compose(P_SEEN_ADDRESS, wire::Text{DottedIP(s.user->addr)}).Send(Net(), *s.user);
}

Room RoomSide::JoinRecord() const {
  Room record = *room;
  if (askingheir && askedheir) record.userid = askedheir;
  return record;
}

// The other owner did not take us: this part of the room stays as it was, and his
// announcements are taken for old ones for a while.
void RoomSide::EndMerge() {
  NotifyUser(wxS("//The other owner did not take me, so I keep my part of the room"));
  merging = false;
  Main().rooms.NoteReplacedOwner(room->id, room->userid, Now());
  room->userid = ownrecord.userid;
  room->host = ownrecord.host;
  room->port = ownrecord.port;
  hasfather = false;
  // The other owner's announcement went on through the network, and our own members
  // took it: were this member to leave now, its sons would not know it owned the room,
  // and nobody would take it over. The room is announced again as it is.
  if (room->userid == me->id) Main().MakeRoom(room.get());
}

void RoomSide::JoinFailed() {
  if (merging) {
    EndMerge();
    return;
  }
  if (!joined) {
    // A first join: nothing to keep. The room can be picked again from the list.
    Main().NotifyUser(wxS("Error: The room did not answer. Pick it in the room list to try again."));
    Leave();
    return;
  }
  if (askingheir) {
    // The next in line is asked at once, or takes the room himself.
    askingheir = false;
    connected = false;
    waitingsince = Now() - parlivox::kInheritWaitMs;
    return;
  }
  // A member that lost its place asks the other members it knows, one by one, but only
  // once nobody hangs below it: any member may hang in a part of the room that is cut off
  // for now (below a member on its way back, like this one, maybe below this one), and two
  // such parts each joining the other would close a circle. A member alone closes none.
  // So its sons are let go first: each rejoins the room on its own, in the same way.
  if (!me->directpeers.empty()) {
    NotifyUser(wxS("//The room did not answer, so my sons rejoin it on their own and I ask another member"));
    for (const UserPtr& son : std::list<UserPtr>(me->directpeers)) {
      // Neither they nor those below them (as far as pictured here) are asked: they are
      // on their way back as well.
      triedhosts.push_back(DottedIP(son->addr) + wxS(":") + Num(son->listeningport));
      for (const UserPtr& below : son->directpeers)
        triedhosts.push_back(DottedIP(below->addr) + wxS(":") + Num(below->listeningport));
      for (Session* s : std::list<Session*>(sessions))
        if (s->user == son) s->End();
      DropDirectPeer(*me, son.get());
      son->directpeers.clear();
    }
    PublishVoiceLinks();
  }
  for (const UserPtr& member : users) {
    if (member->id == me->id || !HasAddress(member->addr)) continue;
    wxString where = DottedIP(member->addr) + wxS(":") + Num(member->listeningport);
    if (std::find(triedhosts.begin(), triedhosts.end(), where) != triedhosts.end()) continue;
    triedhosts.push_back(where);
    NotifyUser(wxS("//The room did not answer, so I ask another member: ") + where);
    Main().JoinRoom(member->addr, this);
    return;
  }
  triedhosts.clear();
  connected = false;
  waitingsince = Now();
  NotifyUser(wxS("//The room did not answer, so I wait for its next announcement and ask again"));
  // The announcement may have been lost on its way here: the network is asked.
  Main().RequestRoomList();
}

void RoomSide::OnAddUser(UserPtr user) {
  departed.erase(user->id);
  guessed.erase(user->id);
  for (const UserPtr& member : users)
    if (member->id == user->id) return;
  users.push_back(user);
  MembersChanged();
}

void RoomSide::AddUser(UserPtr user) { OnAddUser(std::move(user)); }

void RoomSide::OnRemoveUser(unsigned id) {
  // Kept from the first word of the departure: repeats of it do not make it newer.
  if (id != me->id) departed.emplace(id, Now());
  if (id != me->id && id == room->userid) {
    ownersleft[id] = Now();
    // Only lately: the map stays small.
    for (auto it = ownersleft.begin(); it != ownersleft.end();)
      it = Now() - it->second > parlivox::kDepartedMemoryMs ? ownersleft.erase(it) : std::next(it);
  }
  heardfrom.erase(id);
  ForgetWhatItTold(id);
  for (auto it = users.begin(); it != users.end(); ++it) {
    if ((*it)->id == id) {
      users.erase(it);  // a record held nowhere else is freed here
      MembersChanged();
      return;
    }
  }
}

void RoomSide::RemoveUser(unsigned id) { OnRemoveUser(id); }

// A member that left knows nothing of the room any more: should it come back under the
// same id (it closed only its room window, and joined again), it must be told of every
// member, those it once told this side of among them.
void RoomSide::ForgetWhatItTold(uint32_t id) {
  for (auto it = heardfrom.begin(); it != heardfrom.end();) it = it->second == id ? heardfrom.erase(it) : std::next(it);
}

void RoomSide::ForgetMember(uint32_t id) {
  heardfrom.erase(id);
  ForgetWhatItTold(id);
  for (auto it = users.begin(); it != users.end(); ++it) {
    if ((*it)->id != id) continue;
    users.erase(it);
    MembersChanged();
    return;
  }
}

void RoomSide::MembersChanged() { Obs().OnMembersChanged(*this); }

UserPtr RoomSide::FindMember(const wxString& name) const {
  for (const UserPtr& member : users)
    if (member->name == name) return member;
  return nullptr;
}

void RoomSide::Leave() {
  if (closing) return;
  closing = true;
  // Each link hears one P_END_SESSION; sessions that ended when their peer left are
  // already closed at both ends and need no second word. The father hears first: the
  // sons rejoin the room at once, and the member that takes their requests must no
  // longer count this member among its links, or it may send a son back to this
  // member's place in the tree, where no one would ever answer him.
  // Ending a session unbinds it, so each loop walks a copy of the list.
  if (hasfather && !me->directpeers.empty())
    for (Session* s : std::list<Session*>(sessions))
      if (s->user == me->directpeers.front()) s->End();
  for (Session* s : std::list<Session*>(sessions)) s->End();
  // The network decides on the room's withdrawal from the links as they stand.
  Main().RoomClosed(this);
  ReleaseRecords();
  PublishVoiceLinks();
  Observer& told = Obs();
  view = nullptr;  // nothing more is said of this room
  told.OnRoomClosed(*this);
  Main().FreeRoomLater(this);
}

void RoomSide::ReleaseRecords() {
  for (const UserPtr& peer : me->directpeers) peer->directpeers.clear();
  ClearDirectPeers(*me);
  users.clear();
  lostfatherlinks.clear();
}
