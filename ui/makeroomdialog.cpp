// The make-a-room dialog: its controls, and handing the named room to the main window.
#include "ui/makeroomdialog.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/ParlivoxFrm.h"
#include "ui/roomcommand.h"
#include "net/room.h"
#include "ui/font.h"

namespace {
constexpr int ID_PANEL = 1002;
constexpr int ID_LABEL = 1005;
constexpr int ID_NAMEBOX = 1006;
constexpr int ID_FILLER = 1007;
constexpr int ID_MAKEROOMBUTTON = 1008;
}  // namespace

wxBEGIN_EVENT_TABLE(MakeRoomDialog, wxFrame)
  EVT_CLOSE(MakeRoomDialog::OnClose)
  EVT_BUTTON(ID_MAKEROOMBUTTON, MakeRoomDialog::MakeRoomButtonClick)
wxEND_EVENT_TABLE()

MakeRoomDialog::MakeRoomDialog(wxWindow* parentwindow, wxWindowID windowid, const wxString& title,
                               const wxPoint& position, const wxSize& size, long style)
    : wxFrame(parentwindow, windowid, title, position, size, style, wxS("frame")),
      parent(parentwindow),
      id(windowid) {
  CreateGUIControls();
}

void MakeRoomDialog::CreateGUIControls() {
  const wxFont font = WindowFont();
  WxPanel1 = new wxPanel(this, ID_PANEL, wxPoint(0, 0), wxSize(461, 335), wxTAB_TRAVERSAL | wxNO_BORDER,
                         wxS("panel"));
  WxPanel1->SetFont(font);

  WxFlexGridSizer1 = new wxFlexGridSizer(0, 2, 0, 0);
  SetSizer(WxFlexGridSizer1, true);
  SetAutoLayout(true);

  WxStaticText1 = new wxStaticText(WxPanel1, ID_LABEL, wxS("Room Name:"), wxPoint(5, 5), wxDefaultSize, 0,
                                   wxS("WxStaticText1"));
  WxStaticText1->SetFont(font);
  WxFlexGridSizer1->Add(WxStaticText1, 0, wxALIGN_CENTER | wxALL, 5);

  RoomNameBox = new wxTextCtrl(WxPanel1, ID_NAMEBOX, wxS("My Room"), wxPoint(106, 6), wxSize(211, 22), 0,
                               wxDefaultValidator, wxS("RoomNameBox"));
  RoomNameBox->SetFont(font);
  // Alignment has no effect beside wxEXPAND, and the toolkit rejects the pair.
  WxFlexGridSizer1->Add(RoomNameBox, 0, wxEXPAND | wxALL, 5);

  WxStaticText2 = new wxStaticText(WxPanel1, ID_FILLER, wxS(""), wxPoint(48, 49), wxDefaultSize, 0,
                                   wxS("WxStaticText2"));
  WxStaticText2->SetFont(font);
  WxFlexGridSizer1->Add(WxStaticText2, 0, wxALIGN_CENTER | wxALL, 5);

  MakeRoomButton = new wxButton(WxPanel1, ID_MAKEROOMBUTTON, wxS("Make Room!"), wxPoint(155, 39), wxSize(112, 25),
                                0, wxDefaultValidator, wxS("MakeRoomButton"));
  MakeRoomButton->SetFont(font);
  WxFlexGridSizer1->Add(MakeRoomButton, 0, wxALIGN_RIGHT | wxALL, 5);

  SetTitle(wxS("Make a Room"));
  SetIcon(wxNullIcon);
  GetSizer()->Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Center(wxBOTH);
}

// The room's name is taken exactly as typed; whether the room can be made is the
// main window's decision, and the room is its own from here on.
void MakeRoomDialog::MakeRoomButtonClick(wxCommandEvent& event) {
  if (made) return;  // a click already queued behind the first one
  made = true;
  auto room = std::make_shared<Room>();
  room->name = RoomNameBox->GetValue();
  PutRoom(event, room);
  event.SetId(id);
  event.SetEventType(0);
  static_cast<ParlivoxFrm*>(parent)->MakeRoomEvent(event);
  Destroy();
}

void MakeRoomDialog::OnClose(wxCloseEvent&) { Destroy(); }
