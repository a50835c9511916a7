// Speaking in process: the switch, its tones, the automatic switch-off and the frames
// the voice sender sends as they are captured, with the capture ring filled by the test
// and no sound device.
#include <wx/timer.h>

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "roomfixture.h"
#include "support/bytes.h"

namespace {

struct SpeakingTest : RoomFixture {
  ProbedRoomWindow* w = nullptr;
  Member* a = nullptr;
  Member* b = nullptr;
  void SetUp() override {
    RoomFixture::SetUp();
    w = OpenWindow(true);
    a = &Link(w, 0xA1, "Ann");
    b = &Link(w, 0xB2, "Bob");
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

TEST_F(SpeakingTest, SwitchOnPlaysTheHighToneAndEachFrameGoesToEveryLinkInOrder) {
  Capture(Frame(9));  // captured before the switch: never sent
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
    WriteVoice(voice, w->side->me->id, SpeexFrame(reference, Frame(i).data()));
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

TEST_F(SpeakingTest, TheTickThatFindsTheMemberQuietSwitchesOff) {
  Press();
  w->audio.averageactivity = 4000;  // not yet quiet
  Capture(Frame(1));
  EXPECT_EQ(Sent(*a).size(), 1u);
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

}  // namespace
