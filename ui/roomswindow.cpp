// The room list window: its controls, the refill from the directory, and handing the
// chosen room to the main window.
#include "ui/roomswindow.h"

#include <wx/button.h>
#include <wx/clntdata.h>
#include <wx/icon.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "net/rooms.h"
#include "ui/font.h"
#include "ui/roomcommand.h"

namespace {
constexpr int ID_LISTBOX = 1003;
constexpr int ID_JOINROOMBUTTON = 1007;
constexpr int ID_UPDATEBUTTON = 1008;
constexpr int ID_PANEL = 1009;
constexpr int ID_STATUS = 1010;

const wxString kAsking = wxS("Asking the network for its rooms...");
const wxString kNoRooms = wxS("No rooms are known yet.");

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
  EVT_IDLE(RoomsWindow::OnIdle)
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

  // Says why the list is empty; wide enough for either text from the start, so that
  // the window never has to grow.
  StatusText = new wxStaticText(WxPanel1, ID_STATUS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                wxS("StatusText"));
  StatusText->SetFont(font);
  wxSize widest = StatusText->GetTextExtent(kAsking);
  widest.IncTo(StatusText->GetTextExtent(kNoRooms));
  StatusText->SetMinSize(widest);
  WxBoxSizer1->Add(StatusText, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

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
  Fill();
  ShowStatus();
}

void RoomsWindow::Fill() {
  shown.clear();
  for (const RoomPtr& room : rooms->rooms) {
    RoomSelectBox->Append(room->name, new RoomEntry(room));
    shown.emplace_back(room, room->name);
  }
}

bool RoomsWindow::Behind() const {
  if (shown.size() != rooms->rooms.size()) return true;
  auto at = shown.begin();
  for (const RoomPtr& room : rooms->rooms) {
    if (at->first != room || at->second != room->name) return true;
    ++at;
  }
  return false;
}

wxString RoomsWindow::Status() const {
  if (!rooms->rooms.empty()) return wxString();
  return rooms->Asking() ? kAsking : kNoRooms;
}

void RoomsWindow::ShowStatus() {
  const wxString now = Status();
  if (StatusText->GetLabel() == now) return;
  StatusText->SetLabel(now);
  GetSizer()->Layout();
}

// Records arrive one datagram at a time, any time: each shows as soon as the window
// is idle after it. The room the user picked stays picked.
void RoomsWindow::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (joined) return;
  if (Behind()) {
    RoomPtr picked;
    int selected = RoomSelectBox->GetSelection();
    if (selected != wxNOT_FOUND)
      if (auto* entry = static_cast<RoomEntry*>(RoomSelectBox->GetClientObject(selected))) picked = entry->room;
    RoomSelectBox->Freeze();
    RoomSelectBox->Clear();
    Fill();
    unsigned index = 0;
    for (const RoomPtr& room : rooms->rooms) {
      if (picked && room == picked) RoomSelectBox->SetSelection(static_cast<int>(index));
      ++index;
    }
    RoomSelectBox->Thaw();
  }
  ShowStatus();
}

// The directory is re-read at once, and the network is asked for its listing again
// (an answer may have been lost); what it sends shows as it arrives.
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
