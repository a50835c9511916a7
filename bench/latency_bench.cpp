// Mouth-to-ear latency on the virtual sound devices: clicks fed into one member's
// microphone, timed at the speakers of members one, two and three links away, at the
// low device latency and at the old fixed 0.15 s in the same run; and the delay's
// recovery after a 40 ms network burst and after a 1 s stall of the sound server.
// Run it through bench/latency, which provides the sound daemon, display and network.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tests/audio/signal.h"
#include "voicepeers.h"

namespace {

constexpr int kRate = 8000;
constexpr int kClickSamples = 160;             // 20 ms of loud noise
// Seconds between clicks: 40 frames and an eighth, so that the clicks fall at eight
// different places within a frame. Mouth to ear does not depend on that place (what a
// click waits for its frame to fill, it gets back on the speaker), but the split does:
// clicks 40 frames apart would all split at the one place a round happened to start at.
double kSpacing = 0.8025;
constexpr int kThreshold = 3000;               // a sample this loud marks the click's arrival
const std::vector<std::string> kMembers = {"Ann", "Bob", "Cat", "Dan", "Eve"};

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// Index of the first sample at or after `from` (and before `to`) louder than the threshold.
long Onset(const Samples& s, long from, long to) {
  for (long i = std::max(from, 0L); i < std::min<long>(to, static_cast<long>(s.size())); ++i)
    if (std::abs(s[i]) >= kThreshold) return i;
  return -1;
}

double Middle(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string Spread(std::vector<double> v) {
  if (v.empty()) return "no clicks arrived";
  std::sort(v.begin(), v.end());
  char text[128];
  std::snprintf(text, sizeof text, "median %6.1f ms, min %6.1f, max %6.1f (%zu)", Middle(v), v.front(),
                v.back(), v.size());
  return text;
}

// Watches the voice datagrams on the loopback interface (needs root): each frame keeps its
// bytes after the session number along the whole room tree, so the time between a
// member receiving a frame and passing it on is that member's relay time.
class Sniffer {
 public:
  Sniffer() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (fd_ < 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Sniffer() { Stop(); }
  bool Works() const { return fd_ >= 0; }
  void Stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  struct Datagram {
    double time;
    int from, to;  // UDP ports
    std::string voice;  // the bytes after the session number
  };
  std::vector<Datagram> seen;

 private:
  void Run() {
    unsigned char buf[2048];
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      sockaddr_ll from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      double now = Now();
      if (from.sll_pkttype == PACKET_OUTGOING) continue;  // loopback shows each datagram twice
      if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
      const iphdr* ip = reinterpret_cast<const iphdr*>(buf);
      size_t ihl = ip->ihl * 4u;
      if (ip->protocol != IPPROTO_UDP || n < static_cast<ssize_t>(ihl + sizeof(udphdr) + 3)) continue;
      const udphdr* udp = reinterpret_cast<const udphdr*>(buf + ihl);
      const unsigned char* payload = buf + ihl + sizeof(udphdr);
      size_t size = static_cast<size_t>(n) - ihl - sizeof(udphdr);
      if (payload[2] != 2) continue;  // the voice head follows the 2-byte session number
      seen.push_back({now, ntohs(udp->source), ntohs(udp->dest),
                      std::string(reinterpret_cast<const char*>(payload + 2), size - 2)});
    }
  }
  int fd_ = -1;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

Samples ClickTrain(int clicks) {
  Samples train(kRate * 6 / 10, 0);  // lead-in: speaking is switched on during it
  Samples burst = Noise(kClickSamples, 16000, 1);
  for (int c = 0; c < clicks; ++c) {
    train.insert(train.end(), burst.begin(), burst.end());
    train.resize(train.size() + static_cast<size_t>(kSpacing * kRate) - kClickSamples, 0);
  }
  return train;
}

// Every click's latency at each ear, in ms, with the click's time on the steady clock.
struct Heard {
  std::map<std::string, std::vector<std::pair<double, double>>> at;  // ear -> (time, ms)
  std::vector<double> agreement;
};

Heard Time(const Samples& in, const Samples& in2, Recording& mic, Recording& mic2, const std::vector<std::string>& ears,
           const std::vector<Samples>& out, std::vector<std::unique_ptr<Recording>>& recs, int clicks) {
  Heard h;
  long from = 0;
  for (int c = 0; c < clicks; ++c) {
    long at = Onset(in, from, static_cast<long>(in.size()));
    if (at < 0) break;
    from = at + static_cast<long>(kSpacing * kRate / 2);
    double t = mic.TimeOf(at);
    long at2 = Onset(in2, static_cast<long>((t - mic2.TimeOf(0) - 0.2) * kRate), static_cast<long>(in2.size()));
    if (at2 >= 0) h.agreement.push_back((mic2.TimeOf(at2) - t) * 1000);
    for (size_t e = 0; e < ears.size(); ++e) {
      long first = static_cast<long>((t - recs[e]->TimeOf(0)) * kRate);
      long heard = Onset(out[e], first, first + static_cast<long>(kSpacing * kRate * 0.95));
      if (heard >= 0) h.at[ears[e]].push_back({t, (recs[e]->TimeOf(heard) - t) * 1000});
    }
  }
  return h;
}

// One round: a fresh room, `speaker` clicks, every other member listens. `during` runs
// while the clicks play (it may disturb the room). Returns the room for its figures.
struct Round {
  std::unique_ptr<VoiceRoom> room;
  std::vector<std::string> ears;
  Heard heard;
  std::vector<double> relaying;
  std::vector<double> mouthToWire, wireToEar;  // ms, the direct link's ear only
  bool sniffed = false;
};

Round RunRound(const std::string& file, int clicks, double latency, const std::function<void(Round&)>& during) {
  Round r;
  setenv("PARLIVOX_DRIVER_LATENCY", std::to_string(latency).c_str(), 1);
  std::string error;
  r.room = BuildVoiceRoom("Latency", kMembers, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    r.room.reset();
    return r;
  }
  const std::string speaker = kMembers[4];  // below one of the owner's sons
  Recording mic("mic_" + speaker), mic2("mic_" + speaker);
  std::vector<std::unique_ptr<Recording>> recs;
  for (const auto& m : kMembers)
    if (m != speaker) {
      r.ears.push_back(m);
      recs.push_back(std::make_unique<Recording>("spk_" + m));
    }
  Sniffer sniffer;
  r.sniffed = sniffer.Works();
  Pause(0.3);
  std::thread player([&] { PlayInto(speaker, file); });
  Pause(0.3);
  r.room->ToggleVoice(speaker);
  std::thread disturb([&] {
    if (during) during(r);
  });
  player.join();
  disturb.join();
  Pause(1.0);
  Samples in = mic.Stop(), in2 = mic2.Stop();
  std::vector<Samples> out;
  for (auto& rec : recs) out.push_back(rec->Stop());
  sniffer.Stop();
  std::map<int, std::string> port;
  for (size_t m = 0; m < kMembers.size(); ++m) port[r.room->peers[m]->Port()] = kMembers[m];
  // For each frame, when each member last received it (silent frames repeat their bytes).
  std::map<std::string, std::map<std::string, double>> arrived;
  for (const auto& d : sniffer.seen) {
    if (!port.count(d.from) || !port.count(d.to)) continue;
    auto& times = arrived[d.voice];
    auto got = times.find(port[d.from]);
    if (port[d.from] != speaker && got != times.end()) r.relaying.push_back((d.time - got->second) * 1000);
    times[port[d.to]] = d.time;
  }
  r.heard = Time(in, in2, mic, mic2, r.ears, out, recs, clicks);
  // A click is loud noise: the codec spends many more bytes on it than on silence, so
  // the first long voice datagram the speaker sends after a click carries it.
  int speakerPort = (*r.room)[speaker].Port();
  std::string direct = r.room->father[speaker];
  int directPort = (*r.room)[direct].Port();
  for (auto& [t, ms] : r.heard.at[direct]) {
    for (const auto& d : sniffer.seen) {
      if (d.from != speakerPort || d.to != directPort || d.time < t - 0.005 || d.voice.size() < 1 + 4 + 1 + 30) continue;
      r.mouthToWire.push_back((d.time - t) * 1000);
      r.wireToEar.push_back(ms - (d.time - t) * 1000);
      break;
    }
  }
  return r;
}

void EndRound(Round& r) {
  for (const auto& n : r.room->names) std::printf("    %s\n", r.room->AudioFigures(n).c_str());
  for (auto& p : r.room->peers) p->Quit();
}

// The set-up held through the round: every listener (within `hops` links) heard clicks.
bool Held(const Round& r, const char* what, int hops = 99) {
  for (const auto& e : r.ears) {
    auto heard = r.heard.at.find(e);
    if (r.room->Hops(kMembers[4], e) <= hops && (heard == r.heard.at.end() || heard->second.empty())) {
      std::fprintf(stderr, "latency_bench: FAILED: %s: %s heard no click (room, link or sound devices broken)\n",
                   what, e.c_str());
      return false;
    }
  }
  return true;
}

int Latency(int rounds, int clicks, const std::string& file) {
  struct Setting {
    const char* name;
    double latency;
    std::map<int, std::vector<double>> byHops;
    std::vector<double> relaying, agreement, mouthToWire, wireToEar;
    bool sniffed = false;
  };
  Setting settings[] = {{"low latency", 0, {}, {}, {}, {}, {}}, {"old 0.15 s", 0.15, {}, {}, {}, {}, {}}};
  for (int round = 0; round < rounds; ++round)
    for (Setting& s : settings) {
      Round r = RunRound(file, clicks, s.latency, nullptr);
      if (!r.room) return 1;
      std::printf("round %d, %s: %s speaks, joined through %s\n", round + 1, s.name, kMembers[4].c_str(),
                  r.room->father[kMembers[4]].c_str());
      for (const auto& e : r.ears) {
        int hops = r.room->Hops(kMembers[4], e);
        std::vector<double> ms;
        for (auto& [t, v] : r.heard.at[e]) ms.push_back(v);
        std::printf("  %-4s %d link%s: %s\n", e.c_str(), hops, hops == 1 ? " " : "s", Spread(ms).c_str());
        s.byHops[hops].insert(s.byHops[hops].end(), ms.begin(), ms.end());
      }
      s.relaying.insert(s.relaying.end(), r.relaying.begin(), r.relaying.end());
      s.agreement.insert(s.agreement.end(), r.heard.agreement.begin(), r.heard.agreement.end());
      s.mouthToWire.insert(s.mouthToWire.end(), r.mouthToWire.begin(), r.mouthToWire.end());
      s.wireToEar.insert(s.wireToEar.end(), r.wireToEar.begin(), r.wireToEar.end());
      s.sniffed = r.sniffed;
      const std::string what = "round " + std::to_string(round + 1) + ", " + s.name;
      const bool held = Held(r, what.c_str());
      EndRound(r);
      if (!held) return 1;
    }
  std::printf("\nmouth to ear, %d rounds of %d clicks per setting (fresh peers each round, settings alternating):\n",
              rounds, clicks);
  for (Setting& s : settings) {
    std::printf(" %s\n", s.name);
    for (const auto& [hops, v] : s.byHops)
      std::printf("  %d link%s (%d relay%s): %s\n", hops, hops == 1 ? " " : "s", hops - 1, hops == 2 ? " " : "s",
                  Spread(v).c_str());
    double one = Middle(s.byHops[1]), two = Middle(s.byHops[2]), three = Middle(s.byHops[3]);
    std::printf("  each relay adds (3 links - 1 link) / 2: %.1f ms; 2 links - 1 link: %.1f ms; 3 links - 2 links: %.1f ms\n",
                (three - one) / 2, two - one, three - two);
    if (s.sniffed) {
      std::printf("  relay time, a voice datagram received to the same bytes sent on: %s\n", Spread(s.relaying).c_str());
      std::printf("  direct link split: microphone to wire %s\n", Spread(s.mouthToWire).c_str());
      std::printf("                     wire to speaker    %s\n", Spread(s.wireToEar).c_str());
    }
    std::printf("  time base: two recordings of the same microphone agree to %s\n", Spread(s.agreement).c_str());
  }
  double lo = Middle(settings[0].byHops[1]), old = Middle(settings[1].byHops[1]);
  std::printf("direct link median: %.1f ms at low latency, %.1f ms at the old 0.15 s (ratio %.2f)\n", lo, old,
              lo / old);
  return 0;
}

void Stop(pid_t pid, double seconds) {
  ::kill(pid, SIGSTOP);
  Pause(seconds);
  ::kill(pid, SIGCONT);
}

// The delay before and after a disturbance, at the members one and two links from the
// speaker: the baseline is the median before it, then the clicks 2 s and more after it.
int Ratchet(const std::string& file, int clicks) {
  pid_t daemon = 0;
  std::ifstream(AudioDir() + "/run/pid") >> daemon;
  struct Event {
    const char* name;
    std::function<void(Round&, double&)> act;
  };
  const double lead = 0.6 + 3.0;  // the disturbance comes after 3 s of clicks
  Event events[] = {
      {"40 ms network burst (the speaker's father stops for 40 ms)",
       [&](Round& r, double& when) {
         Pause(lead);
         when = Now();
         Stop(r.room->operator[](r.room->father[kMembers[4]]).Pid(), 0.04);
       }},
      {"1 s sound-server stall (the daemon stops for 1 s)",
       [&](Round&, double& when) {
         Pause(lead);
         when = Now();
         Stop(daemon, 1.0);
       }},
  };
  if (daemon <= 0) {
    std::fprintf(stderr, "no sound daemon pid\n");
    return 1;
  }
  for (Event& ev : events) {
    double when = 0;
    Round r = RunRound(file, clicks, 0, [&](Round& round) { ev.act(round, when); });
    if (!r.room) return 1;
    std::printf("%s:\n", ev.name);
    for (const auto& e : r.ears) {
      int hops = r.room->Hops(kMembers[4], e);
      if (hops > 2) continue;
      std::vector<double> before, after, settled;
      std::string timeline;
      for (auto& [t, ms] : r.heard.at[e]) {
        double since = t - when;
        if (since < -0.3) before.push_back(ms);
        else if (since < 2.0) after.push_back(ms);
        else settled.push_back(ms);
        if (since > -1 && since < 3) {
          char item[32];
          std::snprintf(item, sizeof item, " %+.1fs:%.0f", since, ms);
          timeline += item;
        }
      }
      double base = Middle(before), late = Middle(settled);
      std::printf("  %-4s %d link%s: baseline %.1f ms; worst in the 2 s after %.1f ms; from 2 s on %.1f ms "
                  "(%+.1f ms against the baseline)\n     clicks (time since, ms):%s\n",
                  e.c_str(), hops, hops == 1 ? " " : "s", base,
                  after.empty() ? NAN : *std::max_element(after.begin(), after.end()), late, late - base,
                  timeline.c_str());
    }
    const bool held = Held(r, ev.name, 2);
    EndRound(r);
    if (!held) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "latency";
  if (std::system(VirtualAudio("start Ann Bob Cat Dan Eve").c_str()) != 0) {
    std::fprintf(stderr, "the virtual sound devices did not start\n");
    return 1;
  }
  TempDir dir;
  std::string file = dir.path + "/clicks.raw";
  if (mode == "ratchet") {
    kSpacing = 0.25;
    int clicks = 32;
    WriteRaw(file, ClickTrain(clicks));
    return Ratchet(file, clicks);
  }
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  int clicks = argc > 3 ? std::atoi(argv[3]) : 10;
  WriteRaw(file, ClickTrain(clicks));
  return Latency(rounds, clicks, file);
}
