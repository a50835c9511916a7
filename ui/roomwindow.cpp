// The room window: construction, layout, event table, log and the two feedback tones.
#include "ui/roomwindow.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/trace.h"
#include "ui/font.h"
#include "ui/hotkey.h"
#include "ui/settings.h"

namespace {
constexpr int ID_AUDIOTIMER = 101;
constexpr int ID_PANEL = 1001;
constexpr int ID_SPLITTER = 1003;
constexpr int ID_INTEXT = 1005;
constexpr int ID_SENDTEXT = 1006;
constexpr int ID_OUTTEXT = 1008;
constexpr int ID_USERLIST = 1010;
constexpr int ID_SENDVOICE = 1011;
constexpr int ID_NOISE = 1012;
constexpr int kTickMs = 20;
// From the window's construction to the open of its sound devices.
constexpr int kOpenDevicesMs = 200;
constexpr int ID_HOTKEY = 0xCFFF;
}  // namespace

PCMFrame highpcm;
PCMFrame lowpcm;

Audio::Devices RoomWindow::sounddevices = Audio::Devices::Open;

wxBEGIN_EVENT_TABLE(RoomWindow, wxFrame)
  EVT_TIMER(ID_AUDIOTIMER, RoomWindow::OnAudioTimer)
  wx__DECLARE_EVT1(wxEVT_HOTKEY, ID_HOTKEY, wxCharEventHandler(RoomWindow::OnHotkey))
  EVT_CLOSE(RoomWindow::OnClose)
  EVT_BUTTON(ID_SENDVOICE, RoomWindow::SendVoiceButtonClick)
  EVT_CHECKBOX(ID_NOISE, RoomWindow::WxCheckBox1Click)
  EVT_BUTTON(ID_SENDTEXT, RoomWindow::ButtonSendTextClick)
  EVT_TEXT_ENTER(ID_INTEXT, RoomWindow::InTextEnter)
wxEND_EVENT_TABLE()

RoomWindow::RoomWindow(RoomPtr shownroom, wxWindow* parentwindow, wxWindowID id, const wxString&,
                       const wxPoint& position, const wxSize& size, long style)
    // The sizers fit the window to its controls before it is shown; a size given here
    // spares the toolkit a question to the X server about the screen's work area.
    : wxFrame(parentwindow, id, shownroom->name, position, size == wxDefaultSize ? wxSize(320, 200) : size, style,
              wxS("frame")),
      parent(parentwindow) {
  side = Main().NewRoomSide(std::move(shownroom));
  side->SetObserver(this);
  myid = side->me->id;
  transport = Main().transport;
  speaking = false;
  CreateGUIControls();
  CallAfter([this] { FinishLayout(); });
  sender = std::make_unique<VoiceSender>(audio, encoder);
  sender->SetSuppression(WxCheckBox1->GetValue());
  PublishVoiceLinks();
  // Only watches for the member falling quiet; frames go out from the sender.
  AudioTimer = new wxTimer(this, ID_AUDIOTIMER);
  AudioTimer->Start(kTickMs, wxTIMER_CONTINUOUS);
  GrabHotkey();
  RefreshUserList();
  FillTones();
  // Opening the devices keeps the audio thread and the sound server busy for tens of
  // milliseconds, on a processor the window would otherwise share with them while it
  // is built, shown and first drawn.
  opentimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    if (!closing) audio.Open();
  });
  opentimer.StartOnce(kOpenDevicesMs);
}

// A window that goes while its room is still held (destroyed by its owner rather than
// closed) leaves the room: nobody would show it any more.
RoomWindow::~RoomWindow() {
  if (RoomSide* held = side) {
    side = nullptr;
    held->SetObserver(nullptr);
    held->Leave();
  }
  if (!closing) CloseView();
}

RoomWindow* RoomWindow::Of(RoomSide* side) { return side ? dynamic_cast<RoomWindow*>(side->ViewObserver()) : nullptr; }

void RoomWindow::CloseView() {
  closing = true;
  side = nullptr;
  ReleaseHotkey();
  if (AudioTimer) {
    AudioTimer->Stop();
    delete AudioTimer;
    AudioTimer = nullptr;
  }
  opentimer.Stop();
  PublishVoiceLinks();  // none: the sender goes quiet
}

void RoomWindow::CreateGUIControls() {
  const wxFont font = WindowFont();
  WxPanel1 = new wxPanel(this, ID_PANEL, wxPoint(0, 0), wxSize(1914, 1169), wxTAB_TRAVERSAL | wxNO_BORDER,
                         wxS("panel"));
  WxPanel1->SetFont(font);

  WxBoxSizer1 = new wxBoxSizer(wxVERTICAL);
  SetSizer(WxBoxSizer1, true);
  SetAutoLayout(true);

  WxSplitterWindow1 = new wxSplitterWindow(WxPanel1, ID_SPLITTER, wxPoint(22, 0), wxSize(271, 160), wxSP_3D,
                                           wxS("splitter"));
  WxSplitterWindow1->SetFont(font);
  // Alignment has no effect beside wxEXPAND, and the toolkit rejects the pair.
  WxBoxSizer1->Add(WxSplitterWindow1, 10, wxEXPAND | wxALL, 0);

  OutText = new LogBox(WxSplitterWindow1, ID_OUTTEXT, wxPoint(5, 69), wxSize(121, 22), wxS("OutText"));
  OutText->SetFont(font);
  UserList = new wxListCtrl(WxSplitterWindow1, ID_USERLIST, wxPoint(136, 5), wxSize(120, 150), wxLC_LIST,
                            wxDefaultValidator, wxS("listCtrl"));
  UserList->SetFont(font);
  SetUpTalkMarks();

  WxBoxSizer2 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer2, 0, wxEXPAND | wxALL, 0);

  InText = new wxTextCtrl(WxPanel1, ID_INTEXT, wxS(""), wxPoint(5, 6), wxSize(121, 22), wxTE_PROCESS_ENTER,
                          wxDefaultValidator, wxS("InText"));
  InText->SetFont(font);
  WxBoxSizer2->Add(InText, 10, wxEXPAND | wxALL, 5);

  // In a horizontal row only the vertical part of "centre" means anything.
  ButtonSendText = new wxButton(WxPanel1, ID_SENDTEXT, wxS("Send Text"), wxPoint(136, 5), wxSize(83, 25), 0,
                                wxDefaultValidator, wxS("ButtonSendText"));
  ButtonSendText->SetFont(font);
  WxBoxSizer2->Add(ButtonSendText, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  SendVoiceButton = new wxButton(WxPanel1, ID_SENDVOICE, wxS("Send Voice"), wxPoint(229, 5), wxSize(82, 25), 0,
                                 wxDefaultValidator, wxS("SendVoiceButton"));
  SendVoiceButton->SetFont(font);
  SendVoiceButton->SetToolTip(wxS("Switch speaking on and off (hot key: ") + HotKey::Name() + wxS(")"));
  WxBoxSizer2->Add(SendVoiceButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  WxCheckBox1 = new wxCheckBox(WxPanel1, ID_NOISE, wxS("Noise suppression"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, wxS("WxCheckBox1"));
  WxCheckBox1->SetFont(font);
  WxCheckBox1->SetValue(parlivox::ReadSetting(parlivox::kNoiseSuppressionKey, true));
  WxCheckBox1->SetToolTip(wxS("Quiets steady background noise and evens out the level of your voice"));
  WxBoxSizer2->Add(WxCheckBox1, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  SetIcon(wxNullIcon);
  SetTitle(side->room->name);
}

// The first window of a process pays here for the toolkit's first measure of its text
// controls: together with the controls' creation, more than a turn should take.
void RoomWindow::FinishLayout() {
  if (laidout) return;
  laidout = true;
  WxSplitterWindow1->SplitVertically(OutText, UserList, 225);
  GetSizer()->Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Center(wxBOTH);

  // The log takes every change of width; the member list keeps its own.
  WxSplitterWindow1->SetSashGravity(1.0);
  WxSplitterWindow1->SetMinimumPaneSize(50);
  WxSplitterWindow1->SetSashPosition(500, true);
}

bool RoomWindow::Show(bool show) {
  if (show) FinishLayout();
  return wxFrame::Show(show);
}

Network& RoomWindow::Main() const { return *static_cast<ParlivoxFrm*>(parent); }

void RoomWindow::NotifyUser(const wxString& text) { OutText->Append(text); }

void RoomWindow::ShowLine(const wxString& line) { OutText->Append(line, false); }

void RoomWindow::Joined() {
  if (side) side->Joined();
}

void RoomWindow::OnRoomLog(RoomSide&, const wxString& line) { NotifyUser(line); }

void RoomWindow::OnChatLine(RoomSide&, const wxString& line) { ShowLine(line); }

void RoomWindow::OnMembersChanged(RoomSide&) { RefreshUserList(); }

void RoomWindow::OnRoomJoined(RoomSide&) { Show(); }

void RoomWindow::OnRoomClosed(RoomSide&) {
  if (closing) return;
  CloseView();
  Destroy();
}

void RoomWindow::OnRoomGone(RoomSide&) { side = nullptr; }

void RoomWindow::OnVoice(RoomSide&, uint32_t speaker, const SpeexFrame& frame) {
  audio.Receive(speaker, frame);
  lastvoice[speaker] = TalkClock();
}

void RoomWindow::OnVoiceLinks(RoomSide&, const std::vector<parlivox::Transport::Target>&) { PublishVoiceLinks(); }

void RoomWindow::RefreshUserList() {
  UserList->ClearAll();
  if (side)
    for (const UserPtr& member : side->Members()) UserList->InsertItem(UserList->GetItemCount(), member->name);
  UpdateTalkMarks(TalkClock());
}

// Never vetoed. The side leaves (each link is told), and its report closes the window.
void RoomWindow::OnClose(wxCloseEvent&) {
  if (closing) return;
  if (side && !side->Left()) {
    side->Leave();
    return;
  }
  CloseView();
  Destroy();
}

void RoomWindow::ButtonSendTextClick(wxCommandEvent&) {
  if (!side) return;
  if (side->SendText(InText->GetValue())) InText->SetValue(wxS(""));
}

void RoomWindow::InTextEnter(wxCommandEvent& event) { ButtonSendTextClick(event); }

// Two falling sawtooths of whole periods, so that frames played back to back join
// without a click: 800 Hz for "on", 200 Hz for "off".
void RoomWindow::FillTones() {
  for (int i = 0; i < parlivox::kFrameSamples; ++i) {
    highpcm.data[i] = static_cast<short>((5 - (i % 10)) * 2000);
    lowpcm.data[i] = static_cast<short>((20 - (i % 40)) * 500);
  }
}

// The push-to-talk key reaches this window as a wxEVT_HOTKEY event. The main window's
// log tells the user once whether it works in every program or only in the room windows.
void RoomWindow::GrabHotkey() {
  HotKey& key = HotKey::Instance();
  key.Register(this, ID_HOTKEY);
  wxString news = key.News();
  if (!news.empty()) Main().NotifyUser(news);
}

void RoomWindow::ReleaseHotkey() { HotKey::Instance().Unregister(this, ID_HOTKEY); }
