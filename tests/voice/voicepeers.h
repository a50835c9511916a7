// Real peers with their own virtual microphone and speaker, gathered into one room, and
// timed recordings of the virtual devices: shared by the voice tests and the latency bench.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/drivenpeer.h"

using Samples = std::vector<short>;

// The virtual sound daemon of this run (PARLIVOX_AUDIO_DIR, as scripts/virtual-audio reads it).
std::string AudioDir();
// A shell command running scripts/virtual-audio on that daemon.
std::string VirtualAudio(const std::string& args);
// The environment that gives a process NAME's microphone and speaker.
std::map<std::string, std::string> DeviceEnv(const std::string& name);

// A peer whose user name is `name` and whose sound devices are mic_<name> and spk_<name>.
std::unique_ptr<DrivenPeer> StartVoicePeer(const std::string& name);

// One room of real peers. Member 0 made it; the others joined one after another, so the
// first three hang below the owner and later ones one level further down.
struct VoiceRoom {
  std::string room;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<DrivenPeer>> peers;
  std::map<std::string, std::string> father;  // member -> the member it joined through

  DrivenPeer& operator[](const std::string& name);
  // The number of links between two members along the room tree.
  int Hops(const std::string& a, const std::string& b) const;
  // Presses "Send Voice" in `name`'s room window.
  bool ToggleVoice(const std::string& name);
  // Ticks or clears "Noise suppression" in `name`'s room window (on when the peer starts).
  bool SetNoiseSuppression(const std::string& name, bool on);
  // One line of `name`'s sound engine figures (device latency, callbacks, dry-outs...).
  std::string AudioFigures(const std::string& name);
  // Real frames `name` has decoded within a spurt after made-up ones had played in
  // their place (late frames, or the one after a loss); -1 when unknown.
  long LateJoins(const std::string& name);
};

// Starts the peers, links them into one network, makes the room at names[0], lets the
// others join in order, waits until every member lists every other and works out the
// tree. Failures are reported as test failures; check `error` after the call.
std::unique_ptr<VoiceRoom> BuildVoiceRoom(const std::string& room, const std::vector<std::string>& names,
                                          std::string* error);

// Feeds a raw 8 kHz file into NAME's microphone; returns when it has been played.
bool PlayInto(const std::string& name, const std::string& file);

// Records a sink's monitor (a speaker spk_X, or a microphone mic_X as the peer hears it)
// from Start until Stop. Every read is stamped with the steady clock, which puts all
// recordings of a run on one time line to within a few milliseconds (TimeOf).
class Recording {
 public:
  explicit Recording(const std::string& sink);
  ~Recording();
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  bool Started() const { return pid_ > 0; }
  Samples Stop();  // ends the recording; the samples heard
  // Seconds on the steady clock at which sample `index` was rendered (after Stop).
  double TimeOf(long index) const { return start_ + index / 8000.0; }

 private:
  void Read(int fd);
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex lock_;
  Samples samples_;
  double start_ = 1e300;  // the earliest start that every read allows
};

// Seconds on the steady clock.
double Now();
