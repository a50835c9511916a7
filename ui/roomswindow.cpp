// The room list window: its controls, the refill from the directory, and handing the
// chosen room to the main window.
#include "ui/roomswindow.h"

#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/icon.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "net/rooms.h"
#include "ui/font.h"
#include "ui/roomcommand.h"

namespace {
constexpr int ID_LISTBOX = 1003;
constexpr int ID_JOINROOMBUTTON = 1007;
constexpr int ID_UPDATEBUTTON = 1008;
constexpr int ID_PANEL = 1009;

// Each entry keeps its room alive, so an entry whose room has left the directory
// since the last refill can still be joined safely.
class RoomEntry : public wxClientData {
 public:
  explicit RoomEntry(RoomPtr r) : room(std::move(r)) {}
  RoomPtr room;
};
}  // namespace

wxDEFINE_EVENT(EVT_ROOMLIST_WANTED, wxCommandEvent);

wxBEGIN_EVENT_TABLE(RoomsWindow, wxFrame)
  EVT_CLOSE(RoomsWindow::OnClose)
  EVT_BUTTON(ID_JOINROOMBUTTON, RoomsWindow::JoinRoomButtonClick)
  EVT_BUTTON(ID_UPDATEBUTTON, RoomsWindow::UpdateButtonClick)
  EVT_LISTBOX(ID_LISTBOX, RoomsWindow::WxListBox1Selected)
wxEND_EVENT_TABLE()

RoomsWindow::RoomsWindow(Rooms* directory, wxWindow* parentwindow, wxWindowID windowid, const wxString& title,
                         const wxPoint& position, const wxSize& size, long style)
    : wxFrame(parentwindow, windowid, title, position, size, style, wxS("frame")),
      parent(parentwindow),
      rooms(directory),
      id(windowid) {
  CreateGUIControls();
  Update();
}

void RoomsWindow::CreateGUIControls() {
  const wxFont font = WindowFont();
  WxPanel1 = new wxPanel(this, ID_PANEL, wxPoint(0, 0), wxSize(1914, 1169), wxTAB_TRAVERSAL | wxNO_BORDER,
                         wxS("panel"));
  WxPanel1->SetFont(font);

  WxBoxSizer1 = new wxBoxSizer(wxVERTICAL);
  SetSizer(WxBoxSizer1, true);
  SetAutoLayout(true);

  RoomSelectBox = new wxListBox(WxPanel1, ID_LISTBOX, wxPoint(54, 5), wxSize(121, 97), 0, nullptr, wxLB_SINGLE,
                                wxDefaultValidator, wxS("listBox"));
  RoomSelectBox->SetFont(font);
  // Alignment has no effect beside wxEXPAND, and the toolkit rejects the pair.
  WxBoxSizer1->Add(RoomSelectBox, 10, wxEXPAND | wxALL, 5);

  WxBoxSizer2 = new wxBoxSizer(wxHORIZONTAL);
  WxBoxSizer1->Add(WxBoxSizer2, 0, wxALIGN_RIGHT | wxALL, 5);

  // In a horizontal row only the vertical part of "centre" means anything.
  UpdateButton = new wxButton(WxPanel1, ID_UPDATEBUTTON, wxS("Update"), wxPoint(5, 5), wxSize(100, 25), 0,
                              wxDefaultValidator, wxS("UpdateButton"));
  UpdateButton->SetFont(font);
  WxBoxSizer2->Add(UpdateButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  JoinRoomButton = new wxButton(WxPanel1, ID_JOINROOMBUTTON, wxS("Join Room!"), wxPoint(115, 5), wxSize(100, 25),
                                0, wxDefaultValidator, wxS("JoinRoomButton"));
  JoinRoomButton->SetFont(font);
  WxBoxSizer2->Add(JoinRoomButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

  SetTitle(wxS("Rooms"));
  SetIcon(wxNullIcon);
  GetSizer()->Layout();
  GetSizer()->Fit(this);
  GetSizer()->SetSizeHints(this);
  Center(wxBOTH);
}

void RoomsWindow::Update() {
  RoomSelectBox->Clear();
  for (const RoomPtr& room : rooms->rooms) RoomSelectBox->Append(room->name, new RoomEntry(room));
}

// The directory is re-read at once, and the network is asked for its listing again
// (an answer may have been lost); what it sends shows at the next "Update".
void RoomsWindow::UpdateButtonClick(wxCommandEvent&) {
  Update();
  wxCommandEvent ask(EVT_ROOMLIST_WANTED);
  parent->GetEventHandler()->AddPendingEvent(ask);
}

// The join is queued, and this window is gone by the time the main window handles it;
// the event carries its own reference to the room.
void RoomsWindow::JoinRoomButtonClick(wxCommandEvent& event) {
  if (joined) return;  // a click already queued behind the first one
  int selected = RoomSelectBox->GetSelection();
  if (selected == wxNOT_FOUND) return;
  auto* entry = static_cast<RoomEntry*>(RoomSelectBox->GetClientObject(selected));
  if (!entry) return;
  joined = true;
  PutRoom(event, entry->room);
  event.SetId(id);
  event.SetEventType(0);
  parent->GetEventHandler()->AddPendingEvent(event);
  Destroy();
}

void RoomsWindow::WxListBox1Selected(wxCommandEvent&) {}

void RoomsWindow::OnClose(wxCloseEvent&) { Destroy(); }
