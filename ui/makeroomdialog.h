// The make-a-room dialog: the user names a new room and hands it to the main window.
#pragma once

#include <wx/frame.h>

class wxButton;
class wxFlexGridSizer;
class wxPanel;
class wxStaticText;
class wxTextCtrl;

class MakeRoomDialog : public wxFrame {
 public:
  MakeRoomDialog(wxWindow* parent, wxWindowID id = 105, const wxString& title = wxS("Make a Room"),
                 const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                              wxCLOSE_BOX);
  ~MakeRoomDialog() override = default;

  void MakeRoomButtonClick(wxCommandEvent& event);

 private:
  wxButton* MakeRoomButton = nullptr;
  wxStaticText* WxStaticText2 = nullptr;
  wxTextCtrl* RoomNameBox = nullptr;
  wxStaticText* WxStaticText1 = nullptr;
  wxFlexGridSizer* WxFlexGridSizer1 = nullptr;
  wxPanel* WxPanel1 = nullptr;
  wxWindow* parent;
  int id;
  bool made = false;  // one dialog makes one room

  void CreateGUIControls();
  void OnClose(wxCloseEvent& event);

  wxDECLARE_EVENT_TABLE();
};
