// The room side of the protocol engine: one room the user is in (or joins), bound to
// the room's sessions. It keeps the room's members and its links in the room tree,
// relays what the room says, follows members coming and going, and hands the room on
// when its owner leaves. It reaches the world through the network engine's seams and
// reports to an observer (the room window, or whoever watches the engine); it knows
// no window. The network engine makes and owns every room side (Network::NewRoomSide).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>
#include <wx/string.h>

#include "net/constants.h"
#include "net/recent.h"
#include "net/room.h"
#include "net/seams.h"
#include "net/session.h"
#include "net/user.h"

class Network;
class Observer;
class Packet;

class RoomSide : public SessionHandler {
 public:
  // `localuser` is the network's record of the user, copied: the room keeps its own.
  RoomSide(Network& network, const UserPtr& localuser, RoomPtr room);
  ~RoomSide() override;
  RoomSide(const RoomSide&) = delete;
  RoomSide& operator=(const RoomSide&) = delete;

  // This side's own record of the local user inside the room: its direct peers are the
  // links in the room tree, the father first while it has one.
  UserPtr me;
  RoomPtr room;  // shared with the directory
  // Linked into the room tree (or its maker); false while it joins, and while it waits
  // for the room to be inherited.
  bool connected = false;
  // Declared by the design but unused: the links live in me->directpeers, counted by
  // the helpers of net/peertree.h.
  int directpeersnum = 0;
  int maxdirectpeers = 0;
  std::list<UserPtr> directpeers;

  // Who hears what this room reports; the network's observer while none is set.
  void SetObserver(Observer* observer);
  Observer* ViewObserver() const { return view; }

  uint32_t RoomId() const { return room->id; }
  // Routes the session's datagrams here from now on.
  void BindSession(Session& session) { session.SetSessionHandler(this); }
  // The network engine this room belongs to.
  Network& Main() const { return network; }
  parlivox::Transport& Net() const;
  long long Now() const;

  // --- what the network side asks of a room ---------------------------------------
  // Whether this member can take one more direct peer in the room tree.
  bool HasFreeLink() const;
  // Linked into the room tree: it owns the room, or it hangs below its father and is
  // not waiting for a new owner.
  bool Attached() const;
  // Among the members as this member knows them.
  bool Listed(uint32_t id) const;
  // One of this member's links, picked at random (a room joiner is sent there); null
  // when it has none.
  UserPtr PickLink() const;
  // The room join went through (on the link numbered `through`; 0 when the room was
  // made here); the observer shows it.
  void Joined(uint16_t through = 0);
  // Whether the room was ever joined (a failed first join leaves nothing to keep).
  bool HasJoined() const { return joined; }
  // The directory heard an announcement of this room: take its owner and address, then
  // follow a hand-over it was waiting for.
  // `previous`: the owner the record named before.
  void TakeAnnouncement(const Room& announced, uint32_t previous);
  // This member owns the room and nobody else is linked to it.
  bool OwnsEmptyRoom() const;
  // Called often: word of members is sent again, links whose peer never sent its record
  // are asked again, then given up; a wait for the room's new owner ends in a rejoin.
  void CheckLinks(long long now);
  // The room join got no answer.
  void JoinFailed();
  // Another owner of this room was announced (each half of a network cut apart chose
  // one). The owner with the higher id joins the other's room, keeping the members that
  // hang below it, so that the two become one room again; true when it set out to.
  bool MergeInto(const Room& other);
  // A member that left this room lately while it was known here as its owner, and has
  // not come back.
  bool OwnerLeftLately(uint32_t id) const;
  bool Merging() const { return merging; }
  // The room record a join request of this room carries: while the departed owner's
  // heir is asked, it names the heir as the owner, so that only an heir that took the
  // room takes the request.
  Room JoinRecord() const;
  // Leaves the room for good: every link is told, the network hears of it, and the
  // observer closes the room's window. The side is freed by the network later.
  void Leave();
  // Left, or leaving.
  bool Left() const { return closing; }

  // Room protocol: every datagram of a session bound to this room.
  void OnPacket(Packet& packet, Session& session) override;

  // --- members ---------------------------------------------------------------------
  // The room's members, the local user first.
  const std::list<UserPtr>& Members() const { return users; }
  void OnAddUser(UserPtr user);
  void AddUser(UserPtr user);
  void OnRemoveUser(unsigned id);
  void RemoveUser(unsigned id);
  // The listed member of that name, null when none.
  UserPtr FindMember(const wxString& name) const;
  // The room's owner, host or port changed in the shared record.
  void OnOwnershipChange();

  // --- text and voice --------------------------------------------------------------
  // Sends a typed line to the room under the user's name and shows it; false (with a
  // notice) when it does not fit in one datagram.
  bool SendText(const wxString& typed);
  // A notice of this room, for its log.
  void NotifyUser(const wxString& text);
  // A chat line, shown as it is.
  void ShowLine(const wxString& line);
  // With tracing on: a line, where it came from and the links it went on to.
  void TraceText(const wxString& what, const wxString& line, const User* except) const;
  // The links captured voice goes to as they stand now (none once the room is left);
  // only resolved addresses.
  std::vector<parlivox::Transport::Target> VoiceTargets() const;
  // Tells the observer the links as they stand now; called wherever they change.
  void PublishVoiceLinks();

 protected:
  std::list<UserPtr> users;  // the room's members, the local user first

 private:
  Observer& Obs() const;
  void MembersChanged();

  // Room messages, one per head; `sender` is the user of the session it came on.
  void OnVoice(Packet& packet, const UserPtr& sender);
  void OnText(Packet& packet, const UserPtr& sender);
  void OnAddedUser(Packet& packet, Session& session);
  void OnRemovedUser(Packet& packet, const UserPtr& sender);
  bool DeniesRemoval(const Packet& packet, const UserPtr& sender);
  bool FromItsSide(const Packet& packet, const User& sender) const;
  void OnUserListRequest(Packet& packet, const UserPtr& sender);
  void OnSeenAddress(Packet& packet, Session& session);
  void OnAddedPeer(Packet& packet, const UserPtr& sender);
  void OnDroppedPeer(Packet& packet, Session& session, const unsigned char* bytes, unsigned n);
  void OnPeerRecord(Packet& packet, Session& session);
  // Answers a link's P_SEEN_ADDRESS (or makes up for a lost one) with this member's record.
  void SendPeerRecord(Session& session);
  void OnEndSession(Packet& packet, Session& session, const UserPtr& sender);
  // A link that carries nothing is asked whether its peer is still there, and ended
  // when no answer comes.
  void CheckSilentLink(Session& s, long long now);
  // The owner's room is announced again when the address that takes its joins moved.
  void CheckDoor();
  // The owner tells the network again where its room takes joins (kRoomRepeatMs).
  void RepeatAnnouncement(long long now);
  void OnContactRequest(Packet& packet, const UserPtr& sender);

  // Sends the received message, byte for byte, to every link but `except`.
  void Relay(const Packet& received, const User* except);
  // Sends `message` to every link but `except` (null: to all).
  void SendToLinks(Packet& message, const User* except);
  // The departing neighbour's share of the ownership rule; logs its one notice.
  void ApplyOwnershipRule(const UserPtr& leaver);
  // Joins this room again at the address its record names.
  void Rejoin();
  // Follows the ownership rule after all when the father that left is announced as the
  // owner; true when it did.
  bool InheritLate(uint32_t owner);
  // This member's word on member `id` as things stand: listed (P_ADDED_USER with its
  // record), or gone lately (P_REMOVED_USER). False when it knows neither.
  bool MemberWord(uint32_t id, Packet& word) const;
  // Every listed member and every member gone lately, to one link.
  void SendMemberList(User& to);
  void EchoMember(uint32_t id, uint32_t except);
  void SendEchoes(long long now);
  // The leaver's links as pictured here; after a while each that has not come back is
  // taken off this room's list, and those still in the room are listed again by word
  // of them from the links.
  void AwaitReturns(const User& leaver);
  void CheckReturns(long long now);
  // Takes a member off this room's list without noting a departure: nothing keeps
  // the next word that it is here from listing it again.
  void ForgetMember(uint32_t id);
  // Lets go of the note that `id` told this side of members (it left).
  void ForgetWhatItTold(uint32_t id);
  // A member guessed gone (here, or by the link `from`): forgotten, and the guess said
  // again to the other links while nothing lists it here.
  void GuessGone(uint32_t id, uint32_t from);
  // A member that left, said to be in the room by a link too new to have heard of it
  // (both ends' lists cross on the wire when a link is made), or by any link just after
  // the departure (a word sent before it, still on its way).
  bool Doubts(uint32_t id, const Session& link) const;
  // Lets go of the neighbours' records and of every member known from messages.
  void ReleaseRecords();

  Network& network;
  Observer* view = nullptr;  // not owned; set by the room's window

  bool joined = false;            // the join went through once
  long long waitingsince = 0;     // when this room began to wait for its new owner
  long long lastrepeat = 0;       // when the owner last told the network of its room
  // The departed owner's sons, as pictured here, in his order: his heir first, then
  // who stands in when the heir does not answer. heirturn is the next one to ask.
  std::vector<UserPtr> heirs;
  size_t heirturn = 0;
  bool askingheir = false;  // the room join under way is to one of `heirs`
  // The room join under way takes this owner's part of the room below another owner;
  // should it fail, this member owns the room again at its own address.
  bool merging = false;
  long long mergestarted = 0;
  Room ownrecord;
  // Gives the merge up: this member owns its part of the room again.
  void EndMerge();
  uint32_t askedheir = 0;   // its id
  // The father that left lately while the record named another owner, when, and his
  // links as pictured here.
  uint32_t lostfather = 0;
  long long lostfatherat = 0;
  std::vector<UserPtr> lostfatherlinks;
  std::map<uint32_t, long long> departed;  // members who left lately, and since when
  std::map<uint32_t, long long> ownersleft;  // owners who left lately, and when
  // The owner named before the record took one seen leaving (see TakeAnnouncement).
  uint32_t heldowner = 0;
  // Word of members, sent again after it was news (see kMemberEchoes): by member id,
  // and by link id for the whole member list a new link was sent.
  struct Echo {
    long long due = 0;
    int left = 0;
    uint32_t except = 0;  // the link the news came from, which is not told again
  };
  std::map<uint32_t, Echo> memberechoes;
  std::map<uint32_t, Echo> listechoes;
  std::map<uint32_t, Echo> guessechoes;
  std::map<uint32_t, long long> guessed;  // members guessed gone lately, and since when
  RecentMessages recent{parlivox::kDuplicateWindowMs};  // relayed messages seen lately
  std::map<uint32_t, long long> awaited;  // members expected back after their link left, and until when
  std::map<uint32_t, uint32_t> heardfrom;  // members by the link whose word first listed them here
  std::list<wxString> triedhosts;  // "ip:port" of members already asked to take this room back
  // The father is the first link while this member is attached below another; after
  // the father left, until a new one is taken, there is none.
  bool hasfather = false;
  // The link our last join was accepted on: until the father's record comes, that link
  // falling silent is what makes us join again (other links of ours may be left
  // unanswered meanwhile, such as a joiner's that went elsewhere).
  uint16_t joinlink = 0;
  bool closing = false;
};
