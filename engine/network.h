// The network side of the protocol engine: the local user `me`, the session table
// `sessions`, the room directory `rooms` and the protocol that runs on session 0 and on
// peer links (joining, the directory, departure and repair); it makes and owns the
// room sides (engine/roomside.h) of the rooms the user is in. It reaches the world only
// through its seams (transport, clock, random source) and reports to an observer
// (engine/observer.h) that a view or a headless peer implements; it knows no window.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <wx/socket.h>
#include <wx/string.h>

#include "engine/observer.h"
#include "engine/roomside.h"
#include "net/constants.h"
#include "net/rooms.h"
#include "net/seams.h"
#include "net/session.h"
#include "net/user.h"

class Packet;

class Network {
 public:
  // The seams must outlive the engine; the transport is shared with voice senders.
  Network(std::shared_ptr<parlivox::Transport> transport, parlivox::Clock& clock, parlivox::Random& random);
  virtual ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  // --- what the engine reports (a view shows it, a headless peer prints it) -----
  // Who hears the reports (not owned; it must outlive the engine or be taken back
  // with SetObserver(nullptr)). Without one they go nowhere.
  void SetObserver(Observer* observer) { reports = observer; }
  Observer& Reports() const;
  // A line for the main log.
  void NotifyUser(const wxString& text);
  void NotifyUser(const wchar_t* text) { NotifyUser(wxString(text)); }
  // The peer we join says our version is out of date.
  void OnOutOfDate(const wxString& text);

  // --- rooms ----------------------------------------------------------------------
  // A new room side for `room`, owned by the engine until it is left (then freed at the
  // next datagram or tick) or until the engine goes. Its observer is the engine's until
  // a view takes it.
  RoomSide* NewRoomSide(RoomPtr room);
  // A room side that was left is freed once no handler of it can be running.
  void FreeRoomLater(RoomSide* side);
  void FreeLeftRooms();
  // Every room side the engine holds, left or not.
  const std::list<std::unique_ptr<RoomSide>>& RoomSides() const { return roomsides; }

  // --- driving the engine ---------------------------------------------------------
  // One received datagram, as it came off the wire (session number first).
  void OnDatagram(const wxIPV4address& from, const unsigned char* bytes, unsigned n);
  // Every kHousekeepingMs or so: sends again what a join still waits an answer for,
  // gives up on joins that got none, lets every room do the same, and asks again for
  // a room listing that is still empty.
  void Tick();
  void CheckNetworkJoins(long long now);  // engine/join.cpp
  void CheckRoomJoins(long long now);     // engine/directory.cpp
  // Asks each direct peer whose link went silent for its record, and takes one that
  // does not answer for gone (engine/departure.cpp).
  void CheckSilentPeers(long long now);

  // --- datagram dispatch ----------------------------------------------------
  // Routes one received datagram by its session number.
  void Dispatch(Packet& packet, const wxIPV4address& from);
  // Makes the next session for `user`, reached at `peer`; null when every 16-bit
  // number belongs to a live session (logged).
  Session* NewSession(const UserPtr& user, const wxIPV4address& peer);

  // --- network logic ----------------------------------------------------------
  void JoinNetwork(const wxIPV4address& address);
  UserPtr GetConfiguredPeer();
  // A new record, its identity taken from the engine's clock.
  UserPtr NewUser() const;
  // Makes this peer the room's owner and announces it; false when refused.
  bool MakeRoom(Room* room);
  // Where joins of a room made here go: this peer, or the neighbour that stands in for it.
  const User* RoomDoor() const;
  void JoinRoom(const wxIPV4address& address, RoomSide* window);
  // Removes an own, empty room from every directory.
  void WithdrawRoom(RoomSide* window);
  // A room the user is in was left (its window closed).
  void RoomClosed(RoomSide* window);
  // The open, connected room of that id, or null.
  RoomSide* FindRoom(uint32_t roomid) const;
  // Gives up a hidden join that a newer join replaces.
  void AbandonJoin(RoomSide* replacement);
  // Stops the room join under way for `window`, which no longer needs it.
  void StopRoomJoin(RoomSide* window);
  // Notes that this peer sent to `to` unasked: the way through a NAT in front of this
  // peer is open to `to` from then on, so `to` proves nothing by reaching it.
  void NoteContact(const wxIPV4address& to);
  // Sends a room joiner on to `member` and asks `member` to contact it.
  void RedirectRoomJoiner(const UserPtr& joiner, User& member);
  // Keeps a room message that overtook the acceptance of a room join; true when kept.
  bool HoldEarlyRoomMessage(const Packet& packet, Session& s);
  // Tells a new neighbour every room this peer knows (it may know older records).
  void ShareRooms(User& peer);
  // A record naming us as the owner of a room we no longer own: never told.
  bool OldRecordOfOurs(const Room& room) const;
  // Asks the network for its room listing again (the room list's "Update").
  void RequestRoomList();
  // Asks again every kRoomListAskMs, kRoomListAsks times, while the directory is empty.
  void KeepAskingForRoomList(long long now);
  void CheckRoomList(long long now);  // every tick

  // Session-0 heads (`s` is null) and peer-link heads; `user` is the sender's record.
  void OnVersionOutOfDate(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnContactRequest(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnContact(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnReachable(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnJoinNetworkRequest(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnJoinRoomRequest(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnEndSession(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnProbeUser(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnJoinRedirect(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRoomJoinAccepted(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRoomJoinRedirect(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRoomInfo(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRoomRemoved(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRoomListRequest(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnYourAddress(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnDirectPeer(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnRemovedPeer(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnUserInfo(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnDaddy(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);
  void OnConfigured(Packet& packet, Session* s, const UserPtr& user, const wxIPV4address& from);

  // Sends P_END_SESSION to every direct peer (closing).
  void SendTerminationSignals();
  // Leaves the network as closing the program does: every room first (each tells its
  // links, and an own room with no one in it is withdrawn), then every direct peer.
  void Leave();
  // A direct peer is gone (departed, or never finished joining): drops it, tells the
  // others and repairs the tree when it was our parent.
  void LoseDirectPeer(Session* s, const UserPtr& user);
  // Our parent left: joins the first of the peers we know that answers.
  void StartRepair(const User& departed);
  void TryNextRepairCandidate();
  // Makes `daddy` our parent; when that changes, our other direct peers hear of it.
  void SetDaddy(const UserPtr& daddy);
  void OpenParentToChildren();
  // True when `who` is one of our neighbours or one of theirs, our parent `except`ed:
  // it hangs below us.
  bool HangsBelowUs(const User& who, const User* except) const;
  // Our parent (or the peer that just took us) hangs from a peer below us, as repairs
  // running at once can leave it: we leave it and repair, or the tree closes in a circle.
  // `why` is the line for the log (how we found out).
  void LeaveCircle(Session* s, const UserPtr& user, const wxString& why);
  // Tells our children again who our parent is (at most once in kDaddyPassMs; one due
  // later goes at a tick): a word from above travels down the whole subtree.
  void PassDaddyOn(long long now);
  // P_DADDY naming our parent to every direct peer but the parent.
  void TellChildrenOurParent();

  // Session numbers drawn from the engine's random source rather than the system's
  // entropy, so that a seeded simulation repeats exactly. Only for runs within one
  // process: on a real network peers must not be able to guess the numbers.
  void DrawSessionNumbersFromSeams();

  // --- seams --------------------------------------------------------------------
  std::shared_ptr<parlivox::Transport> transport;
  parlivox::Clock* clock;
  parlivox::Random* random;
  parlivox::Transport& Net() const { return *transport; }
  long long Now() const { return clock->Now(); }

  // --- state --------------------------------------------------------------------
  SessionTable sessions;                           // every session by its number
  std::list<RoomSide*> currentrooms;               // rooms the user is in, connected
  UserPtr me;
  Rooms rooms;
  RoomSide* joiningroom = nullptr;
  // Addresses this peer sent to first (see NoteContact), oldest dropped first: a
  // P_REACHABLE from one of them proves nothing, as our own datagram opened its way.
  std::unordered_set<uint64_t> contacted;
  std::deque<uint64_t> contactorder;
  bool connected = false;
  // The room join under way (joiningroom's): its session, when it began and when
  // its request last went out.
  struct RoomJoinAttempt {
    uint16_t session = 0;
    long long started = 0;
    long long sent = 0;
    bool redirected = false;  // sent on to a member by the one first asked
    int returns = 0;          // times a silent member sent this join back to the room's address
  } roomjoin;
  // Room joins this peer accepted lately, so that a repeated request (its answer was
  // lost) gets the same link again instead of a second one.
  struct AcceptedRoomJoin {
    wxString ip;
    uint16_t port = 0;
    uint16_t theirs = 0;
    uint16_t ours = 0;
  };
  std::list<AcceptedRoomJoin> acceptedroomjoins;
  // A network join of ours under way: where it was sent (an out-of-date notice is
  // only believed from there), on which of our sessions, when it was first and last
  // sent, how often it was sent again, and whether the acceptor's P_YOUR_ADDRESS
  // overtook its acceptance (our P_USER_INFO then waits for the acceptance).
  struct PendingJoin {
    wxString ip;
    uint16_t port = 0;
    uint16_t number = 0;
    long long started = 0, lastsent = 0;
    int resends = 0;
    bool gotaddress = false;
  };
  std::list<PendingJoin> pendingjoins;
  // A peer link made just now whose handshake is not complete: ours until the peer's
  // P_USER_INFO (and, for a link we asked for, its P_YOUR_ADDRESS) has arrived.
  struct NewLink {
    uint16_t number = 0;
    const User* user = nullptr;  // the link's record when it was made (checks reuse)
    bool joined = false;         // we asked for this link (else we accepted it)
    long long since = 0, lastsent = 0;
    bool gotinfo = false, gotaddress = false;
  };
  std::list<NewLink> newlinks;
  // A repair of the tree under way: the addresses still to try, in order.
  bool repairing = false;
  std::list<wxIPV4address> repaircandidates;
  // All of them, tried again from the first after a pause (repairretryat, 0 when none
  // is due) while peers hang below this one.
  std::list<wxIPV4address> repairlist;
  long long repairretryat = 0, repairstarted = 0;
  int repairpause = 0;
  // The direct peer being dropped went silent (it may be cut off, not gone).
  bool losingsilent = false;
  bool searchingpartner = false;  // the repair under way looks for a lost root partner
  // The partner of a root pair went silent: the survivor asks it to take us again.
  void SearchForPartner(const User& partner);
  void PlanRepair();
  // When this peer lost its last neighbour (0: it has some, or it counts itself alone).
  long long lonelysince = 0;
  int lonelywait = 0;  // and how long it waits before it counts itself alone
  void CheckRepair(long long now);  // every tick
  // The address last given to Connect (a repair's last resort); unset until then.
  wxIPV4address typedaddress;
  // Peers we heard of above us or beside us in the tree (parents, their neighbours,
  // grandparents) and room owners, newest first: a repair whose nearer candidates are
  // all gone asks them too, so that a peer that lost its parent and grandparent at once
  // still finds the network.
  struct HeardOf {
    wxIPV4address addr;
    uint32_t id = 0;
  };
  std::list<HeardOf> heardof;
  void NoteHeardOf(const wxIPV4address& addr, uint32_t id);
  void NoteRoomOwners();
  struct NotedOwner {
    uint32_t id = 0;
    wxString host;
    uint16_t port = 0;
  };
  std::map<uint32_t, NotedOwner> notedowners;  // room id -> the owner last noted for it
  // The other children of the parent we lost last, and when (see OnJoinNetworkRequest).
  std::vector<uint32_t> orphans;
  long long orphanssince = 0;
  // When our parent last changed, how often it has told us the same parent of its own
  // since, and when we last passed its word on (and whether a pass waits).
  long long daddysince = 0, daddyechoat = 0;
  int daddyechoes = 0, daddyrow = 0;  // and how long a row this one must be
  bool daddyrowours = false;           // whether the row began soon enough to be ours
  long long daddypassed = 0;
  bool daddypassdue = false;
  // Holding back since (0: not), to see whether the row of words is our own coming back,
  // and whether one came all the same.
  long long circletest = 0;
  bool circleheard = false;
  void CheckCircleTest(long long now);  // every tick
  // The repair that a join accepted lately ended: what it had left to try, so that it
  // goes on where it stopped should the peer that took us hang below us after all.
  struct EndedRepair {
    UserPtr taker;
    long long at = 0, started = 0;
    int pause = 0;
    bool partner = false;
    std::list<wxIPV4address> left, all;
  } endedrepair;
  // Peers found hanging below us lately (address key, when): no repair of ours asks them,
  // and a new parent that hangs from one of them is left at once.
  std::unordered_map<uint64_t, long long> foundbelow;
  bool FoundBelow(const wxIPV4address& a) const;
  // Goes on with the repair that endedrepair kept; false when there is none to go on with.
  bool ResumeRepair(const UserPtr& taker);
  // Our number for each direct peer's link (entries of peers that are no longer direct
  // peers are let go of at the next check).
  std::unordered_map<const User*, uint16_t> peerlinks;
  PendingJoin* FindPendingJoin(uint16_t number);
  NewLink* FindNewLink(uint16_t number, const User* user);

 private:
  Observer* reports = nullptr;
  // Every room side, owned here; declared after the session table so that the sides
  // go first (a side ends nothing when it is freed, it only lets go of its records).
  std::list<std::unique_ptr<RoomSide>> roomsides;
  std::vector<std::unique_ptr<RoomSide>> leftrooms;  // left, to be freed

  void DispatchSession0(Packet& packet, const wxIPV4address& from);
  void DispatchPeerLink(Packet& packet, Session& s, const wxIPV4address& from);
  // Rebinds a session we opened to the address its first answer comes from.
  bool TakeAnswerAddress(const Packet& packet, Session& s, const wxIPV4address& from);
};
