// The main window: controls and log, the UDP socket and its notifications. It is the
// view of the network engine it derives from: user actions become engine calls, and
// what the engine reports (it observes it) goes into the log.
#pragma once

#include <functional>
#include <wx/frame.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include "app/hostlookup.h"
#include "engine/network.h"
#include "net/constants.h"
#include "net/seams.h"
#include "ui/logbox.h"

class wxButton;
class wxTextCtrl;
class wxStaticText;
class wxBoxSizer;
class wxPanel;
class AdWindow;
class RoomWindow;
class Packet;

// The real seams of the program, made before the engine that uses them.
struct ProgramSeams {
  std::shared_ptr<parlivox::UdpTransport> udp = std::make_shared<parlivox::UdpTransport>();
  parlivox::SystemClock systemclock;
  parlivox::SystemRandom systemrandom;
};

class ParlivoxFrm : public wxFrame, public ProgramSeams, public Network, public Observer {
 public:
  ParlivoxFrm(wxWindow* parent, wxWindowID id = 1, const wxString& title = wxS("Parlivox"),
              const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                           wxRESIZE_BORDER);
  ~ParlivoxFrm() override;

  // What the engine reports: its log lines, and the out-of-date notice.
  void OnLog(const wxString& text) override;
  void OnOutOfDate(const wxString& text) override;

  // --- event handlers -------------------------------------------------------
  void OnClose(wxCloseEvent& event);
  void ParlivoxFrmIdle(wxIdleEvent& event);
  void ParlivoxFrmActivate(wxActivateEvent& event);
  void ParlivoxFrmActivateApp(wxActivateEvent& event);
  void ParlivoxFrmInitDialog(wxInitDialogEvent& event);
  // Reads the waiting datagrams and hands each to the engine (app/receive.cpp).
  void OnPacket(wxSocketEvent& event);
  // Every kHousekeepingMs: the engine's resends and time-outs.
  void OnHousekeeping(wxTimerEvent& event);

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

  wxSocketServer* socketServer = nullptr;  // owned; destroyed with Destroy()
  wxTimer housekeeping{this, parlivox::ID_HOUSEKEEPING};  // drives OnHousekeeping

  // The bound UDP port, or 0 when no port could be bound.
  uint16_t BoundPort() const { return boundport; }

  // Shows the modal "Message" box (the out-of-date notice); replaceable so that
  // headless runs never block on a dialog.
  static std::function<void(ParlivoxFrm& frame, const wxString& text)> ShowMessage;
  // Name look-ups of the Connect button, answered on the GUI thread.
  HostLookups lookups{this};

 private:
  void CreateGUIControls();
  void BindSocket();

  uint16_t boundport = 0;

  wxDECLARE_EVENT_TABLE();
};
