// Speaking in process: the switch, its tones, the automatic switch-off and the frames
// the voice sender sends as they are captured, with the capture ring filled by the test
// and no sound device.
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/memconf.h>
#include <wx/timer.h>

#include "audio/cleanvoice.h"

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "roomfixture.h"
#include "support/bytes.h"

#include <fstream>
#include <sstream>

namespace {

struct SpeakingTest : RoomFixture {
  ProbedRoomWindow* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  void SetUp() override {
    // The settings live in memory, fresh for each test: the user's own file is not touched.
    delete wxConfigBase::Set(new wxMemoryConfig);
    RoomFixture::SetUp();
    w = OpenWindow(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
  }
  void TearDown() override {
    RoomFixture::TearDown();
    delete wxConfigBase::Set(nullptr);
  }
  void Tick() {
    wxTimer timer;
    wxTimerEvent tick(timer);
    w->OnAudioTimer(tick);
  }
  void Press() {
    wxCommandEvent click(wxEVT_BUTTON, 1011);
    w->SendVoiceButtonClick(click);
  }
  static std::vector<short> Frame(int seed) {
    std::vector<short> samples(160);
    for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>(((i * seed) % 50) * 400 - 10000);
    return samples;
  }
  // As the sound callback does: the frame, then the sender's wake-up.
  void Capture(const std::vector<short>& samples) {
    w->audio.instream->Put(samples.data());
    w->audio.Wake();
  }
  // What the speaker plays next: one mixed frame per call.
  std::vector<short> Played() {
    std::vector<short> out(160);
    w->audio.Process(nullptr, out.data());
    return out;
  }
  static std::vector<short> Samples(const PCMFrame& f) { return std::vector<short>(f.data, f.data + 160); }
  void ExpectTones(const std::vector<const PCMFrame*>& tones) {
    for (const PCMFrame* tone : tones) EXPECT_EQ(Played(), Samples(*tone));
    EXPECT_EQ(Played(), std::vector<short>(160, 0));
  }
  std::deque<std::string> Sent(Member& m) { return m.udp.Drain(50); }
  // Clicks the "Noise suppression" box, as the user would.
  void ClickNoiseSuppression() {
    auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName(wxS("WxCheckBox1"), w));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetLabel(), wxS("Noise suppression"));
    box->SetValue(!box->GetValue());
    wxCommandEvent click(wxEVT_CHECKBOX, box->GetId());
    click.SetEventObject(box);
    click.SetInt(box->GetValue());
    box->GetEventHandler()->ProcessEvent(click);
  }
  // The voice datagrams among what `m` received (head 2 after the session number).
  size_t VoiceSent(Member& m) {
    size_t n = 0;
    for (const std::string& d : Sent(m)) n += d.size() > 2 && d[2] == 2;
    return n;
  }
};

TEST_F(SpeakingTest, WhileSilentCapturedFramesAreDroppedAndNothingIsSent) {
  for (int i = 1; i <= 3; ++i) Capture(Frame(i));
  Tick();
  EXPECT_TRUE(Sent(*a).empty());
  EXPECT_TRUE(Sent(*b).empty());
  EXPECT_EQ(w->audio.instream->Waiting(), 0);
  ExpectTones({});
}

// Each frame is cleaned (noise suppression and gain, unless the box is unchecked), then
// encoded; the cleaning runs on every captured frame, sent or not, so that it has
// learnt the microphone's noise by the time the member speaks.
struct SpeakingWithSuppression : SpeakingTest, ::testing::WithParamInterface<bool> {};

TEST_P(SpeakingWithSuppression, SwitchOnPlaysTheHighToneAndEachFrameGoesToEveryLinkInOrder) {
  const bool suppression = GetParam();
  if (!suppression) ClickNoiseSuppression();
  ASSERT_EQ(w->NoiseSuppression(), suppression);
  NoiseSuppressor cleaner;
  auto clean = [&](std::vector<short> samples) {
    if (suppression) cleaner.Run(samples.data());
    return samples;
  };
  Capture(Frame(9));  // captured before the switch: never sent
  clean(Frame(9));
  Sent(*a);
  Press();
  EXPECT_TRUE(w->speaking);
  EXPECT_EQ(w->audio.averageactivity.load(), 30000);
  ExpectTones({&highpcm, &highpcm, &highpcm});

  SpeexEncoder reference;
  std::vector<std::string> expected;
  for (int i = 1; i <= 3; ++i) {
    Capture(Frame(i));
    Packet voice;
    WriteVoice(voice, w->side->me->id, SpeexFrame(reference, clean(Frame(i)).data()));
    expected.emplace_back(reinterpret_cast<const char*>(voice.data), voice.Size());
  }
  // No tick: frames leave as they are captured, not when the window's loop gets to them.
  for (Member* m : {a, b}) {
    auto got = Sent(*m);
    ASSERT_EQ(got.size(), 3u) << m->name;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ToHex(got[i]), ToHex(U16(m->theirs) + expected[i])) << m->name << i;
  }
  EXPECT_TRUE(w->speaking);
}

INSTANTIATE_TEST_SUITE_P(Cleaning, SpeakingWithSuppression, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "On" : "Off"; });

TEST_F(SpeakingTest, TheTickThatFindsTheMemberQuietSwitchesOff) {
  Press();
  Capture(Frame(1));
  EXPECT_EQ(Sent(*a).size(), 1u);
  // Set once the sender has measured the frame it sent.
  w->audio.averageactivity = 4000;  // not yet quiet
  Tick();
  EXPECT_TRUE(w->speaking);

  Capture(Frame(2));
  EXPECT_EQ(Sent(*b).size(), 2u);
  EXPECT_EQ(Sent(*a).size(), 1u);
  w->audio.averageactivity = 3999;
  Tick();
  EXPECT_FALSE(w->speaking);
  ExpectTones({&highpcm, &highpcm, &highpcm, &lowpcm, &lowpcm, &lowpcm});

  Capture(Frame(3));
  EXPECT_TRUE(Sent(*a).empty());
  EXPECT_EQ(w->audio.instream->Waiting(), 0);
}

// Links taken after the switch-on hear the voice from then on; a link that ends does not.
TEST_F(SpeakingTest, VoiceFollowsTheLinksAsTheyChange) {
  Press();
  Member& c = Link(w, 0xC3, "Cat");
  Capture(Frame(1));
  EXPECT_EQ(VoiceSent(c), 1u);
  EXPECT_EQ(VoiceSent(*a), 1u);
  Send(*a, Hex("0b"));  // Ann leaves the room
  Received(*b);
  Sent(*a);  // the answer to its leaving
  Capture(Frame(2));
  EXPECT_TRUE(Sent(*a).empty());
  EXPECT_EQ(VoiceSent(*b), 1u);
  EXPECT_EQ(VoiceSent(c), 1u);
}

TEST_F(SpeakingTest, ButtonAndHotkeyToggleBothWaysAndGiveTheSpeakerTime) {
  Press();
  w->audio.averageactivity = 5;
  Press();
  EXPECT_FALSE(w->speaking);
  EXPECT_EQ(w->audio.averageactivity.load(), 30000);
  wxKeyEvent key;
  w->OnHotkey(key);
  EXPECT_TRUE(w->speaking);
  w->audio.averageactivity = 5;
  w->OnHotkey(key);
  EXPECT_FALSE(w->speaking);
  EXPECT_EQ(w->audio.averageactivity.load(), 30000);
  ExpectTones({&highpcm, &highpcm, &highpcm, &lowpcm, &lowpcm, &lowpcm, &highpcm, &highpcm, &highpcm, &lowpcm,
               &lowpcm, &lowpcm});
}

// The box starts checked, takes effect on the window's sender at once, and is kept in
// the user's settings file, which the next room window reads.
TEST_F(SpeakingTest, NoiseSuppressionIsOnByDefaultAndRemembered) {
  wxString home = wxFileName::CreateTempFileName(wxS("/tmp/parlivox-settings"));
  wxRemoveFile(home);
  ASSERT_TRUE(wxFileName::Mkdir(home));
  wxString saved;
  const bool hadxdg = wxGetEnv(wxS("XDG_CONFIG_HOME"), &saved);
  wxSetEnv(wxS("XDG_CONFIG_HOME"), home);
  delete wxConfigBase::Set(nullptr);  // the settings file of this test's home from now on
  const std::string file = (home + wxS("/parlivox/parlivox.conf")).ToStdString();
  auto stored = [&] {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };

  ProbedRoomWindow* fans = OpenWindow(true, "Fans");
  w = fans;
  EXPECT_TRUE(w->NoiseSuppression());
  EXPECT_EQ(stored(), "") << "nothing is written before the user chooses";
  ClickNoiseSuppression();
  EXPECT_FALSE(w->NoiseSuppression());
  EXPECT_NE(stored().find("NoiseSuppression=0"), std::string::npos) << stored();

  // A window opened later (in this run or the next) starts as the user left it.
  delete wxConfigBase::Set(nullptr);
  w = OpenWindow(true, "Quiet room");
  EXPECT_FALSE(w->NoiseSuppression());
  ClickNoiseSuppression();
  EXPECT_TRUE(w->NoiseSuppression());
  EXPECT_NE(stored().find("NoiseSuppression=1"), std::string::npos) << stored();
  EXPECT_FALSE(fans->NoiseSuppression()) << "each window's box is its own";

  if (hadxdg)
    wxSetEnv(wxS("XDG_CONFIG_HOME"), saved);
  else
    wxUnsetEnv(wxS("XDG_CONFIG_HOME"));
  wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE);
}

}  // namespace
