// The room list window: the known rooms, and the choice of one to join.
#pragma once

#include <utility>
#include <vector>
#include <wx/frame.h>

#include "net/room.h"

class Rooms;
class wxBoxSizer;
class wxButton;
class wxIdleEvent;
class wxListBox;
class wxPanel;
class wxStaticText;

class RoomsWindow : public wxFrame {
 public:
  RoomsWindow(Rooms* rooms, wxWindow* parent, wxWindowID id = 106, const wxString& title = wxS("Rooms"),
              const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                           wxCLOSE_BOX);
  ~RoomsWindow() override = default;

  // Refills the list from the directory (instead of repainting).
  void Update() override;
  // What the line under the list says now: empty while rooms are listed.
  wxString Status() const;
  void UpdateButtonClick(wxCommandEvent& event);
  void JoinRoomButtonClick(wxCommandEvent& event);
  void WxListBox1Selected(wxCommandEvent& event);

 private:
  wxButton* JoinRoomButton = nullptr;
  wxButton* UpdateButton = nullptr;
  wxBoxSizer* WxBoxSizer2 = nullptr;
  wxListBox* RoomSelectBox = nullptr;
  wxStaticText* StatusText = nullptr;
  std::vector<std::pair<RoomPtr, wxString>> shown;  // the list's rooms and names, in its order
  wxBoxSizer* WxBoxSizer1 = nullptr;
  wxPanel* WxPanel1 = nullptr;
  wxWindow* parent;
  Rooms* rooms;  // the main window's directory; read only
  int id;
  bool joined = false;  // one window hands over one join

  void CreateGUIControls();
  void OnClose(wxCloseEvent& event);
  // Whenever the window is idle: takes in what the directory learnt meanwhile.
  void OnIdle(wxIdleEvent& event);
  bool Behind() const;  // the list differs from the directory
  void Fill();
  void ShowStatus();

  wxDECLARE_EVENT_TABLE();
};
