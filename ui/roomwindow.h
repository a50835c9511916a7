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
#include "engine/observer.h"
#include "engine/roomside.h"
#include "net/seams.h"
#include "net/session.h"
#include "net/user.h"
#include "ui/logbox.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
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

// The view of one room side (engine/roomside.h): it shows the room's log and members,
// turns what the user types and clicks into calls of the side, and plays what the side
// hands it. The engine owns the side; the window observes it until the side is left
// (OnRoomClosed closes the window) or freed (OnRoomGone).
class RoomWindow : public wxFrame, public Observer {
 private:
  wxButton* SendVoiceButton = nullptr;
  wxCheckBox* WxCheckBox1 = nullptr;  // "Noise suppression"
  wxButton* ButtonSendText = nullptr;
  wxTextCtrl* InText = nullptr;
  wxBoxSizer* WxBoxSizer2 = nullptr;
  wxListCtrl* UserList = nullptr;
  LogBox* OutText = nullptr;
  wxSplitterWindow* WxSplitterWindow1 = nullptr;
  wxBoxSizer* WxBoxSizer1 = nullptr;
  wxPanel* WxPanel1 = nullptr;

 public:
  // The room side shown here; null once it is left or freed.
  RoomSide* side = nullptr;
  // The main window's transport, which captured voice goes out through.
  std::shared_ptr<parlivox::Transport> transport;
  bool speaking = false;

  // Asks the main window's engine (`parent`) for a new room side of `room` and shows it.
  RoomWindow(RoomPtr room, wxWindow* parent, wxWindowID id = 107, const wxString& title = wxS("Untitled1"),
             const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
             long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                          wxCLOSE_BOX);
  ~RoomWindow() override;
  // The window that shows `side`, null when none does.
  static RoomWindow* Of(RoomSide* side);

  // Appends a notice to the room's log.
  void NotifyUser(const wxString& text);
  // Shows a chat line in the log as it is (never folded with the lines before it).
  void ShowLine(const wxString& line);

  // The join went through: the side is told, and shows the window.
  void Joined();
  // Lays the window out first if an earlier turn of the event loop has not yet.
  bool Show(bool show = true) override;

  // --- what the room side reports (engine/observer.h) ------------------------------
  void OnRoomLog(RoomSide& room, const wxString& line) override;
  void OnChatLine(RoomSide& room, const wxString& line) override;
  void OnMembersChanged(RoomSide& room) override;
  void OnRoomJoined(RoomSide& room) override;
  void OnRoomClosed(RoomSide& room) override;
  void OnRoomGone(RoomSide& room) override;
  void OnVoice(RoomSide& room, uint32_t speaker, const SpeexFrame& frame) override;
  void OnVoiceLinks(RoomSide& room, const std::vector<parlivox::Transport::Target>& links) override;

  // Member list: filled from the side's members.
  void RefreshUserList();

  // Leaving the room: the side leaves, and its report closes the window.
  void OnClose(wxCloseEvent& event);

  // Text chat.
  void ButtonSendTextClick(wxCommandEvent& event);
  void InTextEnter(wxCommandEvent& event);

  // Speaking.
  void OnAudioTimer(wxTimerEvent& event);
  void OnHotkey(wxKeyEvent& event);
  void SendVoiceButtonClick(wxCommandEvent& event);
  void ToggleSpeaking();
  // The "Noise suppression" box: applied to the voice sender at once and kept in the
  // user's settings for the next room window.
  void WxCheckBox1Click(wxCommandEvent& event);
  bool NoiseSuppression() const { return sender && sender->Suppression(); }
  // Hands the voice sender the side's links as they stand now; called wherever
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
  // Stops what the window runs of its own (hot key, timer, voice) and lets go of the side.
  void CloseView();

  // The network engine (the main window's), which outlives every room window.
  Network& Main() const;

  uint32_t myid = 0;     // the local user's id, for the marks
  bool closing = false;  // the window is on its way out

  // Talking marks and the per-member playback choices, while the window is open.
  struct MemberSound {
    bool muted = false;
    int volume = 100;
  };
  std::map<uint32_t, MemberSound> membersound;
  std::map<uint32_t, long long> lastvoice;  // speaker id -> TalkClock of the last frame

  wxDECLARE_EVENT_TABLE();
};
