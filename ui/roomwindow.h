// A room window: the room's log, member list and input line, and the handler of
// the room's sessions.
#pragma once

#include <list>
#include <memory>
#include <map>
#include <vector>
#include <wx/frame.h>
#include <wx/timer.h>

#include "audio/audio.h"
#include "audio/pcmframe.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/sender.h"
#include "net/constants.h"
#include "net/recent.h"
#include "net/room.h"
#include "engine/network.h"
#include "engine/roomside.h"
#include "net/seams.h"
#include "net/session.h"
#include "net/user.h"
#include "ui/logbox.h"

class wxBoxSizer;
class wxButton;
class wxListCtrl;
class wxListEvent;
class wxMenu;
class wxPanel;
class wxSplitterWindow;
class wxTextCtrl;
class wxTimerEvent;
class ParlivoxFrm;

// The two feedback tones played on the local speaker when speaking is switched on
// (high) or off (low). Every room window's constructor fills them.
extern PCMFrame highpcm;
extern PCMFrame lowpcm;

class RoomWindow : public wxFrame, public RoomSide {
 private:
  wxButton* SendVoiceButton = nullptr;
  wxButton* ButtonSendText = nullptr;
  wxTextCtrl* InText = nullptr;
  wxBoxSizer* WxBoxSizer2 = nullptr;
  wxListCtrl* UserList = nullptr;
  LogBox* OutText = nullptr;
  wxSplitterWindow* WxSplitterWindow1 = nullptr;
  wxBoxSizer* WxBoxSizer1 = nullptr;
  wxPanel* WxPanel1 = nullptr;

 public:
  // me, room and connected are the RoomSide's.
  // The main window's seams, taken when the window is made.
  std::shared_ptr<parlivox::Transport> transport;
  parlivox::Clock* clock = nullptr;
  parlivox::Random* random = nullptr;
  parlivox::Transport& Net() const { return *transport; }
  long long Now() const { return clock->Now(); }
  // Declared by the design but unused: the window's links live in me->directpeers,
  // counted by the helpers of net/peertree.h.
  int directpeersnum = 0;
  int maxdirectpeers = 0;
  std::list<UserPtr> directpeers;
  bool speaking = false;

  RoomWindow(UserPtr localuser, RoomPtr room, wxWindow* parent, wxWindowID id = 107,
             const wxString& title = wxS("Untitled1"), const wxPoint& position = wxDefaultPosition,
             const wxSize& size = wxDefaultSize,
             long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                          wxCLOSE_BOX);
  ~RoomWindow() override;

  void NotifyUser(const wxString& text);
  // Shows a chat line in the log as it is (never folded with the lines before it).
  void ShowLine(const wxString& line);
  // With tracing on: a line, where it came from and the links it went on to.
  void TraceText(const wxString& what, const wxString& line, const User* except) const;

  // --- what the network engine asks of a room (see engine/roomside.h) -----------
  bool HasFreeLink() const override;
  bool Attached() const override;
  UserPtr PickLink() const override;
  // Also shows the window.
  void Joined() override;
  // Closes the window.
  void Leave() override;
  // Lays the window out first if an earlier turn of the event loop has not yet.
  bool Show(bool show = true) override;
  // The directory heard an announcement of this room: take its owner and address if
  // the window holds its own record, then follow a hand-over it was waiting for.
  void TakeAnnouncement(const Room& announced) override;
  bool OwnsEmptyRoom() const override;
  void CheckLinks(long long now) override;
  void JoinFailed() override;

  // Room protocol: every datagram of a session bound to this window.
  void OnPacket(Packet& packet, Session& session) override;

  // Member list.
  void OnAddUser(UserPtr user);
  void AddUser(UserPtr user);
  void OnRemoveUser(unsigned id);
  void RemoveUser(unsigned id);
  void RefreshUserList();

  // Leaving the room. Also reached through Leave() when the main window closes.
  void OnClose(wxCloseEvent& event);
  // The room's owner, host or port changed in the shared record.
  void OnOwnershipChange();

  // Text chat.
  void ButtonSendTextClick(wxCommandEvent& event);
  void InTextEnter(wxCommandEvent& event);

  // Speaking.
  void OnAudioTimer(wxTimerEvent& event);
  void OnHotkey(wxKeyEvent& event);
  void SendVoiceButtonClick(wxCommandEvent& event);
  void ToggleSpeaking();
  // Hands the voice sender the window's links as they stand now; called wherever
  // the links change.
  void PublishVoiceLinks();
  // Who is talking: the mark beside each member's name in the list, set from the time
  // of their last voice frame (and, for the local user, from the speaking switch).
  // `now` in milliseconds of TalkClock. Called from the audio timer.
  void UpdateTalkMarks(long long now);
  static long long TalkClock();
  // When the last voice frame of speaker `id` arrived (TalkClock), 0 for never.
  long long LastVoice(uint32_t id) const;
  // The images of the member list, in this order.
  enum TalkMark { MARK_NONE = 0, MARK_TALKING = 1, MARK_MUTED = 2 };
  static constexpr long long kTalkHoldMs = 300;  // a member counts as talking this long after a frame

  // This peer's own playback of one member: silenced or not, and at what level (in
  // percent). The member's voice is relayed to the others as it came either way.
  void SetMemberMuted(uint32_t id, bool muted);
  void SetMemberVolume(uint32_t id, int percent);
  bool MemberMuted(uint32_t id) const;
  // The listed member of that name, null when none.
  UserPtr FindMember(const wxString& name) const;
  int MemberVolume(uint32_t id) const;
  // The menu a right-click on member `id` opens; its choices go to OnMemberMenu.
  std::unique_ptr<wxMenu> MemberMenu(uint32_t id) const;
  void OnMemberMenu(uint32_t id, int choice);
  static constexpr int kVolumeSteps[] = {0, 25, 50, 100, 150, 200};

  // The window's sound engine, for its figures.
  const Audio& Engine() const { return audio; }

  // The sound devices that new room windows open; tests choose none and drive the
  // engine themselves.
  static Audio::Devices sounddevices;

 protected:
  wxWindow* parent;  // the main window; not owned
  wxTimer* AudioTimer = nullptr;
  Audio audio{sounddevices, true};  // opened once the window is built and shown
  // Asks for the devices a moment after the window is built (it owns its events).
  wxTimer opentimer;
  std::list<UserPtr> users;  // the room's members, the local user first

  // The encoder of what this window sends (the codec carries memory from frame to
  // frame); what it hears is decoded by the sound engine, one decoder per speaker.
  SpeexEncoder encoder;
  // Sends captured voice; declared after the engine and the encoder it uses, so it
  // stops before they go.
  std::unique_ptr<VoiceSender> sender;

 private:
  void CreateGUIControls();
  // The splitter's panes, the window's size and place: left by the constructor to the
  // next turn of the event loop (or the first Show), so neither turn stalls voice.
  void FinishLayout();
  bool laidout = false;
  void FillTones();
  void GrabHotkey();
  void ReleaseHotkey();
  void SetUpTalkMarks();
  void OnMemberRightClick(wxListEvent& event);
  void ApplyMemberSound(uint32_t id);

  // Room messages, one per head; `sender` is the user of the session it came on.
  void OnVoice(Packet& packet, const UserPtr& sender);
  void OnText(Packet& packet, const UserPtr& sender);
  void OnAddedUser(Packet& packet, Session& session);
  void OnRemovedUser(Packet& packet, const UserPtr& sender);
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
  void OnContactRequest(Packet& packet, const UserPtr& sender);

  // The network engine (the main window's), which outlives every room window.
  Network& Main() const;

  // Sends the received message, byte for byte, to every link but `except`.
  void Relay(const Packet& received, const User* except);
  // Sends `message` to every link but `except` (null: to all).
  void SendToLinks(Packet& message, const User* except);
  // The departing neighbour's share of the ownership rule; logs its one notice.
  void ApplyOwnershipRule(const UserPtr& leaver);
  // Joins this window's room again at the address its record names.
  void Rejoin();
  // This member's word on member `id` as things stand: listed (P_ADDED_USER with its
  // record), or gone lately (P_REMOVED_USER). False when it knows neither.
  bool MemberWord(uint32_t id, Packet& word) const;
  bool Listed(uint32_t id) const;
  // Every listed member and every member gone lately, to one link.
  void SendMemberList(User& to);
  void EchoMember(uint32_t id, uint32_t except);
  void SendEchoes(long long now);
  // The leaver's links as pictured here; after a while each that has not come back is
  // taken off this window's list, and those still in the room are listed again by word
  // of them from the links.
  void AwaitReturns(const User& leaver);
  void CheckReturns(long long now);
  // Takes a member off this window's list without noting a departure: nothing keeps
  // the next word that it is here from listing it again.
  void ForgetMember(uint32_t id);
  // A member guessed gone (here, or by the link `from`): forgotten, and the guess said
  // again to the other links while nothing lists it here.
  void GuessGone(uint32_t id, uint32_t from);
  // A member that left, said to be in the room by a link too new to have heard of it
  // (both ends' lists cross on the wire when a link is made), or by any link just after
  // the departure (a word sent before it, still on its way).
  bool Doubts(uint32_t id, const Session& link) const;

  long long waitingsince = 0;     // when this window began to wait for the room's new owner
  // The departed owner's sons, as pictured here, in his order: his heir first, then
  // who stands in when the heir does not answer. heirturn is the next one to ask.
  std::vector<UserPtr> heirs;
  size_t heirturn = 0;
  bool askingheir = false;  // the room join under way is to one of `heirs`
  std::map<uint32_t, long long> departed;  // members who left lately, and since when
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
  std::list<wxString> triedhosts;  // "ip:port" of members already asked to take this window back
  // The father is the first link while this window is attached below another
  // member; after the father left, until a new one is taken, there is none.
  bool hasfather = false;
  bool closing = false;

  // Talking marks and the per-member playback choices, while the window is open.
  struct MemberSound {
    bool muted = false;
    int volume = 100;
  };
  std::map<uint32_t, MemberSound> membersound;
  std::map<uint32_t, long long> lastvoice;  // speaker id -> TalkClock of the last frame

  wxDECLARE_EVENT_TABLE();
};
