// The main window: controls and log, the UDP socket, the session table, the room
// directory and the network protocol that runs on session 0 and on peer links.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <vector>
#include <wx/frame.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include "net/constants.h"
#include "net/rooms.h"
#include "net/session.h"
#include "net/user.h"
#include "app/hostlookup.h"
#include "ui/logbox.h"

class wxButton;
class wxTextCtrl;
class wxStaticText;
class wxBoxSizer;
class wxPanel;
class AdWindow;
class RoomWindow;
class Packet;

class ParlivoxFrm : public wxFrame {
 public:
  ParlivoxFrm(wxWindow* parent, wxWindowID id = 1, const wxString& title = wxS("Parlivox"),
              const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                           wxRESIZE_BORDER);
  ~ParlivoxFrm() override;

  void NotifyUser(const wxString& text);
  void NotifyUser(const wchar_t* text);

  // --- event handlers -------------------------------------------------------
  void OnClose(wxCloseEvent& event);
  void ParlivoxFrmIdle(wxIdleEvent& event);
  void ParlivoxFrmActivate(wxActivateEvent& event);
  void ParlivoxFrmActivateApp(wxActivateEvent& event);
  void ParlivoxFrmInitDialog(wxInitDialogEvent& event);
  void OnPacket(wxSocketEvent& event);
  // Every kHousekeepingMs: sends again what a join still waits an answer for, and
  // gives up on joins that got none.
  void OnHousekeeping(wxTimerEvent& event);
  void CheckNetworkJoins(long long now);  // net/join.cpp
  void CheckRoomJoins(long long now);     // net/directory.cpp

  // Network commands.
  void WxButton1Click1(wxCommandEvent& event);        // "Connect"
  void UpdateNameButtonClick(wxCommandEvent& event);  // "Update" beside the name
  void UpdateClick(wxCommandEvent& event);            // "Update" beside the listening port
  // Room windows.
  void WxButton2Click(wxCommandEvent& event);  // "Make a Room"
  void WxButton3Click(wxCommandEvent& event);  // "Join a Room"
  void MakeRoomEvent(wxCommandEvent& event);   // id 105, carries the new room (ui/roomcommand.h)
  void OnJoinRoom(wxCommandEvent& event);      // id 106, carries the chosen room (ui/roomcommand.h)
  void OnRoomClose(wxCommandEvent& event);     // id 107, client data: the closing RoomWindow*
  void OnRoomListWanted(wxCommandEvent& event);  // EVT_ROOMLIST_WANTED, from the room list's "Update"

  // --- datagram dispatch ----------------------------------------------------
  // Routes one received datagram by its session number.
  void Dispatch(Packet& packet, const wxIPV4address& from);
  // Makes the next session for `user`, reached at `peer`; null when every 16-bit
  // number belongs to a live session (logged).
  Session* NewSession(const UserPtr& user, const wxIPV4address& peer);

  // --- network logic ----------------------------------------------------------
  void JoinNetwork(const wxIPV4address& address);
  UserPtr GetConfiguredPeer();
  // Makes this peer the room's owner and announces it; false when refused.
  bool MakeRoom(Room* room);
  void JoinRoom(const wxIPV4address& address, RoomWindow* window);
  // Removes an own, empty room from every directory.
  void WithdrawRoom(RoomWindow* window);
  // The open, connected room window of a room, or null.
  RoomWindow* FindRoomWindow(uint32_t roomid) const;
  // Closes a hidden join window that a newer join replaces.
  void AbandonJoin(RoomWindow* replacement);
  // Sends a room joiner on to `member` and asks `member` to contact it.
  void RedirectRoomJoiner(const UserPtr& joiner, User& member);
  // Keeps a room message that overtook the acceptance of a room join; true when kept.
  bool HoldEarlyRoomMessage(const Packet& packet, Session& s);
  // Tells a new neighbour every room this peer knows (it may know older records).
  void ShareRooms(User& peer);
  // Asks the network for its room listing again (the room list's "Update").
  void RequestRoomList();
  // Asks again every kRoomListAskMs, kRoomListAsks times, while the directory is empty.
  void KeepAskingForRoomList(long long now);
  void CheckRoomList(long long now);  // every housekeeping tick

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
  // A direct peer is gone (departed, or never finished joining): drops it, tells the
  // others and repairs the tree when it was our parent.
  void LoseDirectPeer(Session* s, const UserPtr& user);
  // Our parent left: joins the first of the peers we know that answers.
  void StartRepair(const User& departed);
  void TryNextRepairCandidate();
  // Makes `daddy` our parent; when that changes, our other direct peers hear of it.
  void SetDaddy(const UserPtr& daddy);

  // --- controls (named as the form designer names them) ----------------------
  LogBox* OutText = nullptr;
  wxButton* WxButton3 = nullptr;
  wxButton* WxButton2 = nullptr;
  wxBoxSizer* WxBoxSizer6 = nullptr;
  wxButton* Update = nullptr;
  wxTextCtrl* WxEdit2 = nullptr;
  wxStaticText* WxStaticText2 = nullptr;
  wxBoxSizer* WxBoxSizer3 = nullptr;
  wxButton* WxButton1 = nullptr;
  wxTextCtrl* WxEdit3 = nullptr;
  wxStaticText* WxStaticText3 = nullptr;
  wxBoxSizer* WxBoxSizer4 = nullptr;
  wxTextCtrl* WxEdit1 = nullptr;
  wxStaticText* WxStaticText1 = nullptr;
  wxBoxSizer* WxBoxSizer2 = nullptr;
  wxButton* UpdateNameButton = nullptr;
  wxTextCtrl* UserNameBox = nullptr;
  wxStaticText* WxStaticText4 = nullptr;
  wxBoxSizer* WxBoxSizer5 = nullptr;
  wxBoxSizer* WxBoxSizer1 = nullptr;
  wxPanel* WxPanel1 = nullptr;
  AdWindow* AdFrame = nullptr;

  // --- state --------------------------------------------------------------------
  wxSocketServer* socketServer = nullptr;  // owned; destroyed with Destroy()
  SessionTable sessions;                           // every session by its number
  std::list<RoomWindow*> currentrooms;             // open, connected room windows
  wxTimer housekeeping{this, parlivox::ID_HOUSEKEEPING};  // drives OnHousekeeping
  UserPtr me;
  Rooms rooms;
  RoomWindow* joiningroom = nullptr;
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
  // The address last given to Connect (a repair's last resort); unset until then.
  wxIPV4address typedaddress;
  PendingJoin* FindPendingJoin(uint16_t number);
  NewLink* FindNewLink(uint16_t number, const User* user);

  // The bound UDP port, or 0 when no port could be bound.
  uint16_t BoundPort() const { return boundport; }

  // --- peer network: modal notices and host look-ups ------------------------
  // Shows the modal "Message" box (the out-of-date notice); replaceable so that
  // headless runs never block on a dialog.
  static std::function<void(ParlivoxFrm& frame, const wxString& text)> ShowMessage;
  // Name look-ups of the Connect button, answered on the GUI thread.
  HostLookups lookups{this};

 private:
  void CreateGUIControls();
  void BindSocket();
  void DispatchSession0(Packet& packet, const wxIPV4address& from);
  void DispatchPeerLink(Packet& packet, Session& s, const wxIPV4address& from);
  // Rebinds a session we opened to the address its first answer comes from.
  bool TakeAnswerAddress(const Packet& packet, Session& s, const wxIPV4address& from);

  uint16_t boundport = 0;

  wxDECLARE_EVENT_TABLE();
};
