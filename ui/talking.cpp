// Who is talking in a room window's member list, and this peer's own playback level of
// each member (mute and volume), chosen from the member's right-click menu.
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/menu.h>

#include <chrono>
#include <cmath>
#include <iterator>

#include "ui/roomwindow.h"

namespace {
constexpr int kMarkSize = 16;
constexpr int ID_MUTE = wxID_HIGHEST + 40;
constexpr int ID_VOLUME = wxID_HIGHEST + 41;  // one id per volume step from here
constexpr long long kForgetMs = 2000;

// A round mark of colour (r, g, b) on a clear square; a bar across it when `barred`.
// Drawn by hand so the window needs no image files.
wxBitmap Mark(unsigned char r, unsigned char g, unsigned char b, bool barred, bool empty) {
  wxImage image(kMarkSize, kMarkSize);
  image.InitAlpha();
  const double centre = (kMarkSize - 1) / 2.0, radius = kMarkSize / 2.0 - 2;
  for (int y = 0; y < kMarkSize; ++y) {
    for (int x = 0; x < kMarkSize; ++x) {
      double d = std::hypot(x - centre, y - centre);
      bool on = !empty && d <= radius;
      bool bar = barred && on && std::abs((x - centre) - (y - centre)) < 1.5;
      if (bar)
        image.SetRGB(x, y, 255, 255, 255);
      else
        image.SetRGB(x, y, r, g, b);
      // A soft edge of one pixel.
      double alpha = on ? std::clamp(radius + 0.5 - d, 0.0, 1.0) : 0.0;
      image.SetAlpha(x, y, static_cast<unsigned char>(alpha * 255));
    }
  }
  return wxBitmap(image);
}
}  // namespace

constexpr int RoomWindow::kVolumeSteps[];

long long RoomWindow::TalkClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The list owns its images; the order is that of TalkMark.
void RoomWindow::SetUpTalkMarks() {
  auto* images = new wxImageList(kMarkSize, kMarkSize, true, 3);
  images->Add(Mark(0, 0, 0, false, true));           // MARK_NONE: keeps the names aligned
  images->Add(Mark(0x2e, 0xb8, 0x4a, false, false));  // MARK_TALKING: green
  images->Add(Mark(0xc8, 0x30, 0x30, true, false));   // MARK_MUTED: red, barred
  UserList->AssignImageList(images, wxIMAGE_LIST_SMALL);
  UserList->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &RoomWindow::OnMemberRightClick, this);
}

long long RoomWindow::LastVoice(uint32_t id) const {
  auto it = lastvoice.find(id);
  return it == lastvoice.end() ? 0 : it->second;
}

// The list holds the members in the order of `users`; only marks that change are set.
void RoomWindow::UpdateTalkMarks(long long now) {
  // Only recent frames matter; forgetting the rest keeps the record small whatever ids
  // the voice messages carry.
  for (auto it = lastvoice.begin(); it != lastvoice.end();)
    it = now - it->second > kForgetMs ? lastvoice.erase(it) : std::next(it);
  if (!side) return;
  long index = 0;
  for (const UserPtr& member : side->Members()) {
    if (index >= UserList->GetItemCount()) break;
    int mark = MARK_NONE;
    if (member->id == myid) {
      if (speaking) mark = MARK_TALKING;
    } else if (MemberMuted(member->id)) {
      mark = MARK_MUTED;
    } else {
      long long last = LastVoice(member->id);
      if (last != 0 && now - last < kTalkHoldMs) mark = MARK_TALKING;
    }
    wxListItem item;
    item.SetId(index);
    item.SetMask(wxLIST_MASK_IMAGE);
    if (!UserList->GetItem(item) || item.GetImage() != mark) UserList->SetItemImage(index, mark);
    ++index;
  }
}

UserPtr RoomWindow::FindMember(const wxString& name) const { return side ? side->FindMember(name) : nullptr; }

bool RoomWindow::MemberMuted(uint32_t id) const {
  auto it = membersound.find(id);
  return it != membersound.end() && it->second.muted;
}

int RoomWindow::MemberVolume(uint32_t id) const {
  auto it = membersound.find(id);
  return it == membersound.end() ? 100 : it->second.volume;
}

void RoomWindow::SetMemberMuted(uint32_t id, bool muted) {
  membersound[id].muted = muted;
  ApplyMemberSound(id);
  UpdateTalkMarks(TalkClock());
}

void RoomWindow::SetMemberVolume(uint32_t id, int percent) {
  membersound[id].volume = std::clamp(percent, 0, AudioCore::kMaxGain);
  ApplyMemberSound(id);
}

void RoomWindow::ApplyMemberSound(uint32_t id) {
  const MemberSound& choice = membersound[id];
  audio.SetGain(id, choice.muted ? 0 : choice.volume);
}

std::unique_ptr<wxMenu> RoomWindow::MemberMenu(uint32_t id) const {
  auto menu = std::make_unique<wxMenu>();
  menu->Append(ID_MUTE, MemberMuted(id) ? wxS("Unmute") : wxS("Mute"));
  auto* volume = new wxMenu;
  int current = MemberVolume(id);
  for (size_t i = 0; i < std::size(kVolumeSteps); ++i) {
    int id_step = ID_VOLUME + static_cast<int>(i);
    volume->AppendRadioItem(id_step, wxString::Format(wxS("%d %%"), kVolumeSteps[i]));
    if (kVolumeSteps[i] == current) volume->Check(id_step, true);
  }
  menu->AppendSubMenu(volume, wxS("Volume"));
  return menu;
}

void RoomWindow::OnMemberMenu(uint32_t id, int choice) {
  if (choice == ID_MUTE) {
    SetMemberMuted(id, !MemberMuted(id));
    return;
  }
  int step = choice - ID_VOLUME;
  if (step >= 0 && step < static_cast<int>(std::size(kVolumeSteps))) SetMemberVolume(id, kVolumeSteps[step]);
}

// The local user's own entry has no menu: there is nothing of theirs to play.
void RoomWindow::OnMemberRightClick(wxListEvent& event) {
  long index = event.GetIndex();
  if (index < 0 || closing || !side) return;
  uint32_t id = 0;
  long i = 0;
  for (const UserPtr& member : side->Members()) {
    if (i++ == index) {
      id = member->id;
      break;
    }
  }
  if (i <= index || id == myid) return;
  std::unique_ptr<wxMenu> menu = MemberMenu(id);
  int choice = UserList->GetPopupMenuSelectionFromUser(*menu, event.GetPoint());
  if (choice != wxID_NONE && !closing) OnMemberMenu(id, choice);
}
