// Real peers on virtual sound devices, one room of them, and timed device recordings.
#include "voicepeers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "support/scenario.h"

namespace {

// Only standard output is kept and the exit status is dropped, so a command that fails or cannot
// start looks like one that printed nothing.
std::string Run(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

}  // namespace

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A variable that is set but empty counts as unset.
std::string AudioDir() {
  const char* dir = std::getenv("PARLIVOX_AUDIO_DIR");
  return dir && *dir ? dir : "/tmp/parlivox-audio";
}

// The directory travels as an assignment in front of the command, quoted to keep its spaces; args
// stays unquoted, so the shell splits it into separate words.
std::string VirtualAudio(const std::string& args) {
  return "PARLIVOX_AUDIO_DIR='" + AudioDir() + "' '" PARLIVOX_SOURCE_DIR "/scripts/virtual-audio' " + args;
}

// Taken from the script itself ("export A=x B=y"), so the devices are named in one place.
std::map<std::string, std::string> DeviceEnv(const std::string& name) {
  std::map<std::string, std::string> env;
  std::istringstream lines(Run(VirtualAudio("env " + name)));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    std::istringstream words(line.substr(7));
    std::string word;
    while (words >> word) {
      // The split is at the first equals sign, so a value may hold more of them: B=y=z gives B the
      // value y=z.
      size_t eq = word.find('=');
      if (eq != std::string::npos) env[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return env;
}

// The peer is returned even when it did not become ready, without its name set; callers must check
// Ready() themselves.
std::unique_ptr<DrivenPeer> StartVoicePeer(const std::string& name) {
  DrivenPeer::Options o;
  o.env = DeviceEnv(name);
  // An inherited "no sound card" setting would hide the virtual devices.
  o.env["ALSA_CONFIG_PATH"] = "/usr/share/alsa/alsa.conf";
  // Settings of its own, fresh each run: the defaults, and the user's file untouched.
  const std::string settings = AudioDir() + "/settings-" + name;
  // Must come before the peer is constructed, or it could start on the settings of an earlier run.
  Run("rm -rf '" + settings + "'");
  o.env["XDG_CONFIG_HOME"] = settings;
  auto p = std::make_unique<DrivenPeer>(o);
  if (p->Ready()) {
    p->Set("Parlivox", "UserNameBox", name);
    p->Click("Parlivox", "UpdateNameButton");
  }
  return p;
}

// Relies on names and peers running in the same order. An unknown name gives an index past the
// end, and at() throws.
DrivenPeer& VoiceRoom::operator[](const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return *peers.at(static_cast<size_t>(it - names.begin()));
}

// Counts links through the nearest common ancestor. With Eve under Bob, and Bob and Cat under Ann,
// the paths are Eve, Bob, Ann and Cat, Ann; they first meet at Ann, 2 steps up from Eve and 1 from
// Cat, so 3. A member to itself gives 0, and paths that never meet give -1.
int VoiceRoom::Hops(const std::string& a, const std::string& b) const {
  auto path = [&](std::string m) {
    std::vector<std::string> up{m};
    for (auto it = father.find(m); it != father.end(); it = father.find(it->second)) up.push_back(it->second);
    return up;  // m, its father, ..., the owner
  };
  std::vector<std::string> pa = path(a), pb = path(b);
  for (size_t i = 0; i < pa.size(); ++i) {
    auto j = std::find(pb.begin(), pb.end(), pa[i]);
    if (j != pb.end()) return static_cast<int>(i + (j - pb.begin()));
  }
  return -1;
}

bool VoiceRoom::ToggleVoice(const std::string& name) { return (*this)[name].Click(room, "SendVoiceButton"); }

// A click flips the box, so its state is read first and it is clicked only when it differs;
// already being in the wanted state counts as success.
bool VoiceRoom::SetNoiseSuppression(const std::string& name, bool on) {
  bool ok = false;
  std::vector<std::string> state = (*this)[name].Command({"get", room, "WxCheckBox1"}, &ok);
  if (!ok || state.size() != 1) return false;
  return state[0] == (on ? "1" : "0") || (*this)[name].Click(room, "WxCheckBox1");
}

std::string VoiceRoom::AudioFigures(const std::string& name) {
  bool ok = false;
  std::vector<std::string> f = (*this)[name].Command({"audio", room}, &ok);
  if (!ok || f.size() < 12) return name + ": no figures";
  auto d = [&](size_t i) { return std::atof(f[i].c_str()); };
  char line[300];
  std::snprintf(line, sizeof line,
                "%s: asked %.3f s, reported in %.3f / out %.3f s; %.0f callbacks, %.0f underflows, %.0f overflows, "
                "%.0f dry-outs, %.0f trimmed, %.0f stale captures, %.0f reopens%s%s",
                name.c_str(), d(0), d(1), d(2), d(3), d(4), d(5), d(6), d(7), d(8), d(11),
                d(9) ? "" : ", no microphone", d(10) ? "" : ", no speaker");
  return line;
}

// Gives -1 when the figure cannot be had, which HearSteadily treats like a late frame.
long VoiceRoom::LateJoins(const std::string& name) {
  bool ok = false;
  std::vector<std::string> f = (*this)[name].Command({"audio", room}, &ok);
  return ok && f.size() >= 13 ? std::atol(f[12].c_str()) : -1;
}

// The first name becomes the owner. On failure the error is set and the partly built room is still
// returned, so callers must test the error, not the pointer; on success the error is left as it
// was.
std::unique_ptr<VoiceRoom> BuildVoiceRoom(const std::string& room, const std::vector<std::string>& names,
                                          std::string* error) {
  auto r = std::make_unique<VoiceRoom>();
  r->room = room;
  r->names = names;
  auto fail = [&](const std::string& what) {
    *error = what;
    // This empties the outer r, so every use of fail must return at once.
    return std::move(r);
  };
  for (const auto& n : names) {
    r->peers.push_back(StartVoicePeer(n));
    if (!r->peers.back()->Ready()) return fail(n + " did not start");
  }
  DrivenPeer& owner = *r->peers[0];
  for (size_t i = 1; i < names.size(); ++i)
    if (!Connect(*r->peers[i], owner.Port())) return fail(names[i] + " could not connect: " + r->peers[i]->Log());
  if (!MakeRoom(owner, room)) return fail("the room was not made: " + owner.Log());

  // A member counts one line "P_ADDED_PEER<its name>" for its own join and one more for
  // each son, so the member whose count grows during a join is the joiner's father.
  auto ownCount = [&](size_t i) { return r->peers[i]->CountLog("P_ADDED_PEER" + names[i], room); };
  // Members join strictly one at a time, so that a count that grows can be put down to this
  // joiner.
  for (size_t i = 1; i < names.size(); ++i) {
    std::vector<int> before;
    // Taken before the join, or the growth would be missed. Member m is stored at m - 1, because
    // the owner is not counted.
    for (size_t m = 1; m < i; ++m) before.push_back(ownCount(m));
    if (!JoinRoom(*r->peers[i], room)) return fail(names[i] + " could not join: " + r->peers[i]->Log());
    if (!DrivenPeer::WaitFor([&] { return owner.Items(room, "listCtrl").size() == i + 1; }))
      return fail(names[i] + " is not listed at the owner: " + owner.Text(room, "OutText"));
    if (i <= 3) {
      r->father[names[i]] = names[0];  // the owner takes three links itself
      continue;
    }
    bool found = DrivenPeer::WaitFor([&] {
      for (size_t m = 1; m < i; ++m)
        if (ownCount(m) > before[m - 1]) {
          r->father[names[i]] = names[m];
          return true;
        }
      return false;
    });
    if (!found) return fail("no member took " + names[i] + " as a son");
  }
  for (size_t i = 0; i < names.size(); ++i)
    if (!DrivenPeer::WaitFor([&] { return ListsExactly(*r->peers[i], room, names); }))
      return fail(names[i] + " does not list every member: " + r->peers[i]->Text(room, "OutText"));
  return r;
}

// Blocks until the play command has ended, so callers who must act during the sound run it on
// another thread.
bool PlayInto(const std::string& name, const std::string& file) {
  return std::system(VirtualAudio("play " + name + " '" + file + "'").c_str()) == 0;
}

Recording::Recording(const std::string& sink) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::string dir = AudioDir();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::setenv("PULSE_SERVER", ("unix:" + dir + "/native").c_str(), 1);
    ::setenv("PULSE_COOKIE", (dir + "/cookie").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    // A sink's monitor source delivers what is being played to that sink.
    std::string source = sink + ".monitor";
    ::execlp("parec", "parec", "-d", source.c_str(), "--raw", "--format=s16le", "--rate=8000", "--channels=1",
             "--latency-msec=10", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  // The parent's write end is closed by now, so the reader meets end of file when the child exits;
  // otherwise the join in Stop would hang.
  reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
}

void Recording::Read(int fd) {
  char buf[4096];
  std::string pending;  // an odd byte left over from a read
  long count = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    double now = Now();
    pending.append(buf, static_cast<size_t>(n));
    // Only whole 16-bit samples are taken: of 4097 bytes, 4096 become 2048 samples and the last
    // waits for the next read.
    size_t whole = pending.size() / 2 * 2;
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < whole; i += 2)
      samples_.push_back(static_cast<short>(static_cast<unsigned char>(pending[i]) |
                                            (static_cast<unsigned char>(pending[i + 1]) << 8)));
    pending.erase(0, whole);
    // Late delivery can only make the estimated start too late, so the smallest is kept: 800
    // samples by 10.15 s give 10.05, 1600 by 10.22 s give 10.02, and 10.02 stays.
    count = static_cast<long>(samples_.size());
    // Every sample read so far was rendered by now.
    start_ = std::min(start_, now - count / 8000.0);
  }
  ::close(fd);
}

// A repeated call finds no child and no running thread, and returns the same samples again.
Samples Recording::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGINT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Joined after the child has ended, so what it left in the pipe is still read before the samples
  // are copied.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> guard(lock_);
  return samples_;
}

// The reader uses this object, and destroying a thread that is still joinable would terminate the
// program.
Recording::~Recording() { Stop(); }
