// Main window: construction, controls and layout, socket binding, log and close.
#include "app/ParlivoxFrm.h"

#include <sys/socket.h>
#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/fs_inet.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "net/constants.h"
#include "net/wire.h"
#include "net/packet.h"
#include "net/trace.h"
#include "ui/adwindow.h"
#include "ui/font.h"
#include "ui/roomcommand.h"
#include "ui/roomwindow.h"

using namespace parlivox;

// Builds the main window, binds the UDP socket it shares with the engine, and takes both down
// again. The constructor lays out the controls, registers as the engine's observer and then binds
// a port. From then on the event table routes socket events to OnPacket, timer ticks to the
// engine's Tick, and buttons and room commands to their handlers. OnClose leaves the network and
// quiets timer and socket; the destructor later detaches the observer and destroys the socket.
wxBEGIN_EVENT_TABLE(ParlivoxFrm, wxFrame)
  EVT_SOCKET(ID_SOCKET, ParlivoxFrm::OnPacket)
  EVT_COMMAND(ID_MAKEROOM, kRoomCommandEvent, ParlivoxFrm::MakeRoomEvent)
  EVT_COMMAND(ID_JOINROOM, kRoomCommandEvent, ParlivoxFrm::OnJoinRoom)
  EVT_COMMAND(ID_ROOMCLOSE, kRoomCommandEvent, ParlivoxFrm::OnRoomClose)
  EVT_CLOSE(ParlivoxFrm::OnClose)
  EVT_TIMER(ID_HOUSEKEEPING, ParlivoxFrm::OnHousekeeping)
  EVT_INIT_DIALOG(ParlivoxFrm::ParlivoxFrmInitDialog)
  EVT_IDLE(ParlivoxFrm::ParlivoxFrmIdle)
  EVT_ACTIVATE(ParlivoxFrm::ParlivoxFrmActivate)
  EVT_ACTIVATE_APP(ParlivoxFrm::ParlivoxFrmActivateApp)
  EVT_BUTTON(1123, ParlivoxFrm::WxButton3Click)
  EVT_BUTTON(1122, ParlivoxFrm::WxButton2Click)
  EVT_BUTTON(1053, ParlivoxFrm::UpdateClick)
  EVT_BUTTON(1062, ParlivoxFrm::WxButton1Click1)
  EVT_BUTTON(1119, ParlivoxFrm::UpdateNameButtonClick)
wxEND_EVENT_TABLE()


ParlivoxFrm::ParlivoxFrm(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                         const wxSize& size, long style)
    : wxFrame(parent, id, title, position, size, style, wxS("frame")),
      Network(udp, systemclock, systemrandom) {
  // BindSocket may rewrite WxEdit2 and report a failure to the log, so the controls and the
  // observer must be in place before it runs.
  CreateGUIControls();
  SetObserver(this);
  wxFileSystem::AddHandler(new wxInternetFSHandler);
  wxInitAllImageHandlers();
  BindSocket();
  housekeeping.Start(kHousekeepingMs);
  Bind(EVT_ROOMLIST_WANTED, &ParlivoxFrm::OnRoomListWanted, this);
}

void ParlivoxFrm::OnHousekeeping(wxTimerEvent&) { Tick(); }

ParlivoxFrm::~ParlivoxFrm() {
  SetObserver(nullptr);  // the engine outlives this part of the window by a little
  if (socketServer) socketServer->Destroy();
  if (me && me->socket) {
    // Notification goes off first, so that no new socket event is raised for a dying window. The
    // transport is closed while the descriptor it was opened on still exists.
    me->socket->Notify(false);
    udp->Close();
    me->socket->Destroy();
    me->socket = nullptr;
  }
}

void ParlivoxFrm::CreateGUIControls() {
  const wxFont font = WindowFont();
  auto setfont = [&](wxWindow* w) { w->SetFont(font); };

  // The controls are children of this panel, but the sizer belongs to the frame and computes frame
  // coordinates. The two agree because the panel sits at (0, 0).
  WxPanel1 = new wxPanel(this, 1093, wxPoint(0, 0), wxSize(1914, 1169), wxTAB_TRAVERSAL | wxNO_BORDER, wxS("panel"));
  setfont(WxPanel1);
  WxBoxSizer1 = new wxBoxSizer(wxVERTICAL);
  SetSizer(WxBoxSizer1);
  SetAutoLayout(true);

  const int flags = wxALIGN_CENTER | wxALL;
  WxBoxSizer5 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer5, 0, flags, 5);
  WxStaticText4 = new wxStaticText(WxPanel1, 1117, wxS("User Name:"), wxPoint(5, 5), wxDefaultSize, 0, wxS("WxStaticText4"));
  setfont(WxStaticText4);
  WxBoxSizer5->Add(WxStaticText4, 0, flags, 5);
  UserNameBox = new wxTextCtrl(WxPanel1, 1118, wxS("Anonymous"), wxPoint(95, 6), wxSize(121, 22), 0, wxDefaultValidator, wxS("UserNameBox"));
  setfont(UserNameBox);
  WxBoxSizer5->Add(UserNameBox, 0, flags, 5);
  UpdateNameButton = new wxButton(WxPanel1, 1119, wxS("Update"), wxPoint(226, 5), wxSize(74, 25), 0, wxDefaultValidator, wxS("UpdateNameButton"));
  setfont(UpdateNameButton);
  WxBoxSizer5->Add(UpdateNameButton, 0, flags, 5);

  WxBoxSizer2 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer2, 0, flags, 5);
  WxStaticText1 = new wxStaticText(WxPanel1, 1048, wxS("Remote Host:"), wxPoint(5, 5), wxDefaultSize, 0, wxS("WxStaticText1"));
  setfont(WxStaticText1);
  WxBoxSizer2->Add(WxStaticText1, 0, flags, 5);
  WxEdit1 = new wxTextCtrl(WxPanel1, 1049, wxString::FromUTF8(kDefaultRemoteHost), wxPoint(109, 6), wxSize(121, 22), 0, wxDefaultValidator, wxS("WxEdit1"));
  setfont(WxEdit1);
  WxBoxSizer2->Add(WxEdit1, 0, flags, 5);

  WxBoxSizer4 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer4, 0, flags, 5);
  WxStaticText3 = new wxStaticText(WxPanel1, 1060, wxS("Port:"), wxPoint(5, 5), wxDefaultSize, 0, wxS("WxStaticText3"));
  setfont(WxStaticText3);
  WxBoxSizer4->Add(WxStaticText3, 0, flags, 5);
  WxEdit3 = new wxTextCtrl(WxPanel1, 1061, wxS("3918"), wxPoint(49, 6), wxSize(121, 22), 0, wxDefaultValidator, wxS("WxEdit3"));
  setfont(WxEdit3);
  WxBoxSizer4->Add(WxEdit3, 0, flags, 5);
  WxButton1 = new wxButton(WxPanel1, 1062, wxS("Connect"), wxPoint(180, 5), wxSize(75, 25), 0, wxDefaultValidator, wxS("WxButton1"));
  setfont(WxButton1);
  WxBoxSizer4->Add(WxButton1, 0, flags, 5);

  WxBoxSizer3 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer3, 0, flags, 5);
  WxStaticText2 = new wxStaticText(WxPanel1, 1051, wxS("Listening Port:"), wxPoint(5, 5), wxDefaultSize, 0, wxS("WxStaticText2"));
  setfont(WxStaticText2);
  WxBoxSizer3->Add(WxStaticText2, 0, flags, 5);
  // BindSocket starts from me->listeningport, not from this text, and rewrites the box only from
  // its second attempt on. The literal must therefore match the engine's starting port.
  WxEdit2 = new wxTextCtrl(WxPanel1, 1052, wxS("3918"), wxPoint(112, 6), wxSize(121, 22), 0, wxDefaultValidator, wxS("WxEdit2"));
  setfont(WxEdit2);
  WxBoxSizer3->Add(WxEdit2, 0, flags, 5);
  Update = new wxButton(WxPanel1, 1053, wxS("Update"), wxPoint(243, 5), wxSize(75, 25), 0, wxDefaultValidator, wxS("Update"));
  setfont(Update);
  WxBoxSizer3->Add(Update, 0, flags, 5);

  WxBoxSizer6 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer6, 0, flags, 5);
  WxButton2 = new wxButton(WxPanel1, 1122, wxS("Make a Room"), wxPoint(5, 5), wxSize(100, 25), 0, wxDefaultValidator, wxS("WxButton2"));
  setfont(WxButton2);
  WxBoxSizer6->Add(WxButton2, 0, flags, 5);
  WxButton3 = new wxButton(WxPanel1, 1123, wxS("Join a Room"), wxPoint(115, 5), wxSize(98, 25), 0, wxDefaultValidator, wxS("WxButton3"));
  setfont(WxButton3);
  WxBoxSizer6->Add(WxButton3, 0, flags, 5);

  OutText = new LogBox(WxPanel1, 1124, wxPoint(29, 229), wxSize(275, 170), wxS("OutText"));
  setfont(OutText);
  WxBoxSizer1->Add(OutText, 0, flags, 5);

  SetTitle(wxS("Parlivox"));
  SetIcon(wxNullIcon);
  GetSizer()->Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Center(wxBOTH);

  AdFrame = new AdWindow(WxPanel1, wxID_ANY, wxPoint(74, 449), wxSize(240, 90), wxHW_SCROLLBAR_AUTO, wxS("AdWindow"));
  AdFrame->SetFont(font);
  WxBoxSizer1->Add(AdFrame, 0, flags, 5);
  // Adding AdFrame does not resize the frame by itself, so layout, fit and minimum size are worked
  // out again with it included.
  GetSizer()->Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Center(wxBOTH);
}

// Tries successive ports until one binds, kPortAttempts at most. Starting at 3918 with 3918 and
// 3919 taken, the third attempt binds 3920, and the edit box, me->listeningport and boundport all
// say 3920.
void ParlivoxFrm::BindSocket() {
  wxIPV4address address;
  address.AnyAddress();
  for (int attempt = 1; attempt <= kPortAttempts; ++attempt) {
    if (attempt > 1) {
      // Raised before a retry rather than after a failure, so that the number stays at the last
      // port tried when all attempts fail.
      ++me->listeningport;
      WxEdit2->SetValue(wxString::Format(wxS("%u"), unsigned(me->listeningport)));
    }
    address.Service(me->listeningport);
    // No wait flag: a socket event must never leave us blocked in a read.
    auto* sock = new wxDatagramSocket(address, wxSOCKET_NOWAIT);
    if (!sock->IsOk()) {
      sock->Destroy();  // a failed socket must not be asked for its error
      continue;
    }
    // Bursts of voice and announcements must not be dropped by a small kernel buffer.
    int rcvbuf = 4 * 1024 * 1024;
    // The kernel may grant less than these 4194304 bytes; the result is not checked, as a smaller
    // buffer still works.
    sock->SetOption(SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    // Set before notification is turned on, because OnPacket ignores events from a socket other
    // than me->socket.
    me->socket = sock;
    // Kept apart from me->listeningport, which UpdateClick can change later without moving the
    // socket.
    boundport = me->listeningport;
    sock->SetEventHandler(*this, ID_SOCKET);
    sock->SetNotify(wxSOCKET_INPUT_FLAG);
    sock->Notify(true);
    udp->Open(static_cast<int>(sock->GetSocket()));
    return;
  }
  // Reached only when every attempt failed: boundport stays 0 and no socket is stored, which is
  // why OnClose and the Connect button test me->socket.
  NotifyUser(wxS("Error: Cannot listen on any port."));
}

void ParlivoxFrm::OnLog(const wxString& text) { OutText->Append(text); }

namespace {
// ShowModal runs an event loop of its own, so timer ticks and socket events can still be handled
// before this returns to the caller.
void ShowMessageBox(ParlivoxFrm& frame, const wxString& text) {
  wxMessageDialog box(&frame, text, wxS("Message"), wxOK | wxCENTRE);
  box.ShowModal();
}
}  // namespace

std::function<void(ParlivoxFrm&, const wxString&)> ParlivoxFrm::ShowMessage = ShowMessageBox;

void ParlivoxFrm::OnOutOfDate(const wxString& text) { ShowMessage(*this, text); }


void ParlivoxFrm::OnClose(wxCloseEvent&) {
  // Every room window closes first, then every direct peer is told.
  Leave();
  // Stopped after Leave, so that no housekeeping tick works on an engine that has already left.
  housekeeping.Stop();
  if (me->socket) me->socket->SetNotify(0);
  // The event is not skipped, so the window has to destroy itself. Destroy delays the deletion of
  // a top-level window, and the socket lives on until the destructor runs.
  Destroy();
}

void ParlivoxFrm::ParlivoxFrmIdle(wxIdleEvent& event) {
  static bool itsloaded = false;
  if (!itsloaded) {
    // Set before the load, so that an idle event arriving during it cannot start a second one.
    // Being static, the flag allows one load per process, not per window.
    itsloaded = true;
    AdFrame->LoadAd(wxS("http://") + wxString::FromUTF8(kAdHost) + wxS("/ads/ad.php?version=1"));
  }
  event.Skip();
}

// Skipping lets the frame's default activation handling, such as restoring the focus, still run.
void ParlivoxFrm::ParlivoxFrmActivate(wxActivateEvent& event) { event.Skip(); }
void ParlivoxFrm::ParlivoxFrmActivateApp(wxActivateEvent& event) { event.Skip(); }
void ParlivoxFrm::ParlivoxFrmInitDialog(wxInitDialogEvent&) {}
