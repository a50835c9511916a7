// The talking marks of the member list, and mute and volume per member: scripted members
// on loopback send voice, and the window's engine is driven without sound devices.
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <cmath>
#include <cstdio>

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "room/wire.h"
#include "roomfixture.h"
#include "support/bytes.h"
#include "support/pump.h"

namespace {

constexpr uint32_t kSue = 0x5151, kTom = 0x5252;  // members further away, heard through Ann

struct TalkingTest : RoomFixture {
  ProbedRoomWindow* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  SpeexEncoder encoder;
  int frames = 0;

  void SetUp() override {
    RoomFixture::SetUp();
    w = OpenWindow(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
    Send(*a, Head(P_ADDED_USER) + Rec(kSue, 4000, "Sue"));
    Send(*a, Head(P_ADDED_USER) + Rec(kTom, 4001, "Tom"));
    Received(*a);
    b->udp.Drain(50);
  }
  // The mark beside the name in row `row`, as the list shows it.
  int MarkAt(long row) {
    auto* list = static_cast<wxListCtrl*>(wxWindow::FindWindowByName(wxS("listCtrl"), w));
    wxListItem item;
    item.SetId(row);
    item.SetMask(wxLIST_MASK_IMAGE);
    EXPECT_TRUE(list->GetItem(item));
    return item.GetImage();
  }
  std::vector<int> Marks() {
    std::vector<int> marks;
    for (size_t i = 0; i < Names(w).size(); ++i) marks.push_back(MarkAt(static_cast<long>(i)));
    return marks;
  }
  // A loud, changing tone, so that the codec passes on a clear level.
  static std::vector<short> Tone(int n) {
    std::vector<short> samples(160);
    for (int i = 0; i < 160; ++i)
      samples[i] = static_cast<short>(8000 * std::sin((n * 160 + i) * 2 * M_PI * 440 / 8000.0));
    return samples;
  }
  std::string Voice(uint32_t speaker, const std::vector<short>& samples, SpeexEncoder& enc) {
    Packet voice;
    WriteVoice(voice, speaker, SpeexFrame(enc, samples.data()));
    return std::string(reinterpret_cast<const char*>(voice.data), voice.Size());
  }
  std::vector<short> Played() {
    std::vector<short> out(160);
    w->audio.Process(nullptr, out.data());
    return out;
  }
  // Picks the entry labelled `label` (in the menu or its volume submenu) for member `id`.
  void Choose(uint32_t id, const wxString& label) {
    std::unique_ptr<wxMenu> menu = w->MemberMenu(id);
    int choice = menu->FindItem(label);
    if (choice == wxNOT_FOUND)
      if (wxMenuItem* volume = menu->FindItem(menu->FindItem(wxS("Volume"))))
        choice = volume->GetSubMenu()->FindItem(label);
    ASSERT_NE(choice, wxNOT_FOUND) << label;
    w->OnMemberMenu(id, choice);
  }
  // Ann passes on `n` frames of `speaker`, each played as it arrives; Bob must get each
  // one byte for byte. Returns what the speaker played, with a few frames of tail.
  std::vector<short> Hear(uint32_t speaker, int n) {
    SpeexEncoder enc;  // every call the same encoded frames
    std::vector<short> played;
    for (int i = 0; i < n + 4; ++i) {
      if (i < n) {
        std::string voice = Voice(speaker, Tone(i), enc);
        Send(*a, voice);
        Settle(*a);
        auto got = b->udp.Drain(50);
        EXPECT_EQ(got.size(), 1u);
        if (!got.empty()) {
          EXPECT_EQ(ToHex(got[0]), ToHex(U16(b->theirs) + voice)) << i;
        }
      }
      std::vector<short> out = Played();
      played.insert(played.end(), out.begin(), out.end());
    }
    return played;
  }
  static double Rms(const std::vector<short>& s) {
    double sum = 0;
    for (short v : s) sum += double(v) * v;
    return std::sqrt(sum / s.size());
  }
  size_t Waiting(uint32_t speaker) {
    for (unsigned i = 0; i < w->audio.SpeakerCount(); ++i)
      if (w->audio.SpeakerRing(i).id == speaker) return w->audio.SpeakerRing(i).Waiting();
    return 0;
  }
};

using M = RoomWindow::TalkMark;
const std::vector<std::string> kNames{"Ada", "Ann", "Bob", "Sue", "Tom"};

// The mark goes on with a frame and off once no frame came for the hold time, by the
// window's clock; the names stay as they are. The local user's own entry follows the
// speaking switch.
TEST_F(TalkingTest, MarksFollowVoiceFramesAndTheSpeakingSwitch) {
  EXPECT_EQ(Marks(), (std::vector<int>(5, M::MARK_NONE)));
  Send(*a, Voice(kSue, Tone(0), encoder));
  Settle(*a);
  long long t = w->LastVoice(kSue);
  ASSERT_NE(t, 0);
  EXPECT_EQ(w->LastVoice(kTom), 0);
  w->UpdateTalkMarks(t);
  EXPECT_EQ(Marks(), (std::vector<int>{M::MARK_NONE, M::MARK_NONE, M::MARK_NONE, M::MARK_TALKING, M::MARK_NONE}));
  EXPECT_EQ(Names(w), kNames);
  w->UpdateTalkMarks(t + RoomWindow::kTalkHoldMs - 1);
  EXPECT_EQ(MarkAt(3), M::MARK_TALKING);
  w->UpdateTalkMarks(t + 500);
  EXPECT_EQ(MarkAt(3), M::MARK_NONE);

  wxCommandEvent click(wxEVT_BUTTON, 1011);
  w->SendVoiceButtonClick(click);
  EXPECT_EQ(MarkAt(0), M::MARK_TALKING);
  w->SendVoiceButtonClick(click);
  EXPECT_EQ(MarkAt(0), M::MARK_NONE);

  // A list rebuilt after a departure keeps the marks in their rows.
  Send(*a, Voice(kTom, Tone(1), encoder));
  Send(*a, Head(P_REMOVED_USER) + U32(kSue));
  Received(*a);
  EXPECT_EQ(Names(w), (std::vector<std::string>{"Ada", "Ann", "Bob", "Tom"}));
  EXPECT_EQ(MarkAt(3), M::MARK_TALKING);
}

// With the window's own timer running: on while frames come every 20 ms, off soon after
// the last. The delay is printed; the limit below only guards against a mark that stays.
TEST_F(TalkingTest, TheTimerClearsTheMarkAfterTheLastFrame) {
  w->AudioTimer->Start(20, wxTIMER_CONTINUOUS);
  for (int i = 0; i < 15; ++i) {
    Send(*a, Voice(kSue, Tone(i), encoder));
    PumpFor(20);
    EXPECT_EQ(MarkAt(3), M::MARK_TALKING) << i;
  }
  long long lastframe = w->LastVoice(kSue);
  EXPECT_TRUE(PumpUntil([&] { return MarkAt(3) == M::MARK_NONE; }, 3000));
  std::printf("talking mark cleared %lld ms after the last frame arrived\n", RoomWindow::TalkClock() - lastframe);
  w->AudioTimer->Stop();
}

// Muted: the frames still go on to Bob byte for byte, the ring runs on, nothing is heard.
// Unmuted again: heard. Only this peer's playback of Sue changes.
TEST_F(TalkingTest, AMutedMemberIsRelayedButNotHeard) {
  std::unique_ptr<wxMenu> menu = w->MemberMenu(kSue);
  EXPECT_NE(menu->FindItem(wxS("Mute")), wxNOT_FOUND);
  Choose(kSue, wxS("Mute"));
  EXPECT_TRUE(w->MemberMuted(kSue));
  EXPECT_EQ(MarkAt(3), M::MARK_MUTED);
  EXPECT_NE(w->MemberMenu(kSue)->FindItem(wxS("Unmute")), wxNOT_FOUND);

  std::vector<short> muted = Hear(kSue, 20);
  EXPECT_EQ(muted, std::vector<short>(muted.size(), 0));
  EXPECT_EQ(Waiting(kSue), 0u);
  EXPECT_EQ(MarkAt(3), M::MARK_MUTED);

  Choose(kSue, wxS("Unmute"));
  EXPECT_FALSE(w->MemberMuted(kSue));
  EXPECT_GT(Rms(Hear(kSue, 20)), 1000);
  // Tom, never muted, is heard all along.
  EXPECT_GT(Rms(Hear(kTom, 5)), 1000);
}

// The same frames from two speakers, one at 100 % and one at 50 %: the level drops by
// about 6 dB. A volume of 0 is silence; the muted state and the volume are apart.
TEST_F(TalkingTest, VolumeScalesTheMixedLevel) {
  Choose(kTom, wxS("50 %"));
  EXPECT_EQ(w->MemberVolume(kTom), 50);
  EXPECT_EQ(w->MemberVolume(kSue), 100);
  double full = Rms(Hear(kSue, 40));
  double half = Rms(Hear(kTom, 40));
  ASSERT_GT(full, 1000);
  double db = 20 * std::log10(half / full);
  std::printf("level at 50 %%: %.2f dB (rms %.1f against %.1f)\n", db, half, full);
  EXPECT_NEAR(db, -6.02, 0.3);

  Choose(kTom, wxS("200 %"));
  EXPECT_GT(Rms(Hear(kTom, 10)), 1.5 * full);  // louder, though clipped at the peaks
  Choose(kTom, wxS("0 %"));
  std::vector<short> none = Hear(kTom, 10);
  EXPECT_EQ(none, std::vector<short>(none.size(), 0));
  Choose(kTom, wxS("Mute"));
  Choose(kTom, wxS("100 %"));
  EXPECT_TRUE(w->MemberMuted(kTom));  // a level chosen while muted waits for the unmute
  none = Hear(kTom, 5);
  EXPECT_EQ(none, std::vector<short>(none.size(), 0));
}

}  // namespace
