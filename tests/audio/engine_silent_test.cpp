// The sound engine where there is no sound system at all: no server, no card.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "audio/audio.h"
#include "signal.h"

namespace {

// Hides every sound device from this process before the sound library first looks:
// a sound server address where nothing listens, and a device list whose only card does
// not exist (so a desktop's real card is hidden too).
class NoSoundSystem : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir;
    std::string conf = dir->path + "/silent.conf";
    std::ofstream(conf) << "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n";
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir->path + "/nothing-here").c_str(), 1);
  }
  static void TearDownTestSuite() { delete dir; }
  static TempDir* dir;
};
TempDir* NoSoundSystem::dir = nullptr;

TEST_F(NoSoundSystem, TheEngineIsSilentAndHarmless) {
  Audio audio;
  ASSERT_TRUE(audio.WaitReady());
  EXPECT_FALSE(audio.dbg_mic);
  EXPECT_FALSE(audio.dbg_speaker);
  EXPECT_EQ(audio.stream, nullptr);
  PCMFrame f;
  for (short& s : f.data) s = 1000;
  audio.Stream(f, 0);  // still accepted; nothing plays it
  audio.averageactivity = 30000;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(audio.instream->Get(), nullptr);
  EXPECT_EQ(audio.averageactivity, 30000);
}

TEST_F(NoSoundSystem, SeveralEnginesAtOnce) {
  Audio a, b;
  ASSERT_TRUE(a.WaitReady());
  ASSERT_TRUE(b.WaitReady());
  EXPECT_FALSE(a.dbg_speaker);
  EXPECT_FALSE(b.dbg_speaker);
}

}  // namespace
