// Mouth-to-ear latency on the virtual sound devices: clicks fed into one member's
// microphone, timed at the speakers of members one, two and three links away.
// Run it through bench/latency, which provides the sound daemon, display and network.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
constexpr double kSpacing = 0.8;               // seconds between clicks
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

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  int clicks = argc > 2 ? std::atoi(argv[2]) : 10;
  if (std::system(VirtualAudio("start Ann Bob Cat Dan Eve").c_str()) != 0) {
    std::fprintf(stderr, "the virtual sound devices did not start\n");
    return 1;
  }
  TempDir dir;
  Samples train(kRate * 6 / 10, 0);  // lead-in: speaking is switched on during it
  Samples burst = Noise(kClickSamples, 16000, 1);
  for (int c = 0; c < clicks; ++c) {
    train.insert(train.end(), burst.begin(), burst.end());
    train.resize(train.size() + static_cast<size_t>(kSpacing * kRate) - kClickSamples, 0);
  }
  std::string file = dir.path + "/clicks.raw";
  WriteRaw(file, train);

  std::map<int, std::vector<double>> byHops;  // links crossed -> latencies (ms)
  std::vector<double> agreement;              // two recordings of one sound (ms)
  std::vector<double> relaying;               // a member's receipt of a frame to its sending it on (ms)
  bool sniffed = false;
  for (int r = 0; r < rounds; ++r) {
    std::string error;
    std::unique_ptr<VoiceRoom> room = BuildVoiceRoom("Latency", kMembers, &error);
    if (!error.empty()) {
      std::fprintf(stderr, "round %d: %s\n", r + 1, error.c_str());
      return 1;
    }
    const std::string speaker = kMembers[4];  // below one of the owner's sons
    Recording mic("mic_" + speaker), mic2("mic_" + speaker);
    std::vector<std::string> ears;
    std::vector<std::unique_ptr<Recording>> recs;
    for (const auto& m : kMembers)
      if (m != speaker) {
        ears.push_back(m);
        recs.push_back(std::make_unique<Recording>("spk_" + m));
      }
    Sniffer sniffer;
    sniffed = sniffer.Works();
    Pause(0.3);
    std::thread player([&] { PlayInto(speaker, file); });
    Pause(0.3);
    room->ToggleVoice(speaker);
    player.join();
    Pause(1.0);
    Samples in = mic.Stop(), in2 = mic2.Stop();
    std::vector<Samples> out;
    for (auto& rec : recs) out.push_back(rec->Stop());
    sniffer.Stop();
    std::map<int, std::string> port;
    for (size_t m = 0; m < kMembers.size(); ++m) port[room->peers[m]->Port()] = kMembers[m];
    // For each frame, when each member last received it (silent frames repeat their bytes).
    std::map<std::string, std::map<std::string, double>> arrived;
    for (const auto& d : sniffer.seen) {
      if (!port.count(d.from) || !port.count(d.to)) continue;
      auto& times = arrived[d.voice];
      auto in = times.find(port[d.from]);
      if (port[d.from] != speaker && in != times.end()) relaying.push_back((d.time - in->second) * 1000);
      times[port[d.to]] = d.time;
    }

    std::printf("round %d: %s speaks, joined through %s\n", r + 1, speaker.c_str(), room->father[speaker].c_str());
    std::map<std::string, std::vector<double>> mine;
    long from = 0;
    for (int c = 0; c < clicks; ++c) {
      long at = Onset(in, from, static_cast<long>(in.size()));
      if (at < 0) break;
      from = at + static_cast<long>(kSpacing * kRate / 2);
      double t = mic.TimeOf(at);
      long at2 = Onset(in2, static_cast<long>((t - mic2.TimeOf(0) - 0.2) * kRate), static_cast<long>(in2.size()));
      if (at2 >= 0) agreement.push_back((mic2.TimeOf(at2) - t) * 1000);
      for (size_t e = 0; e < ears.size(); ++e) {
        long first = static_cast<long>((t - recs[e]->TimeOf(0)) * kRate);
        long heard = Onset(out[e], first, first + static_cast<long>(kSpacing * kRate * 0.95));
        if (heard >= 0) mine[ears[e]].push_back((recs[e]->TimeOf(heard) - t) * 1000);
      }
    }
    for (const auto& e : ears) {
      int hops = room->Hops(speaker, e);
      std::printf("  %-4s %d link%s: %s\n", e.c_str(), hops, hops == 1 ? " " : "s", Spread(mine[e]).c_str());
      byHops[hops].insert(byHops[hops].end(), mine[e].begin(), mine[e].end());
    }
    for (auto& p : room->peers) p->Quit();
  }

  std::printf("\nmouth to ear, %d rounds of %d clicks (fresh peers each round):\n", rounds, clicks);
  for (const auto& [hops, v] : byHops)
    std::printf("  %d link%s (%d relay%s): %s\n", hops, hops == 1 ? " " : "s", hops - 1, hops == 2 ? " " : "s",
                Spread(v).c_str());
  double one = Middle(byHops[1]), two = Middle(byHops[2]), three = Middle(byHops[3]);
  std::printf("each relay adds (3 links - 1 link) / 2: %.1f ms; 2 links - 1 link: %.1f ms; 3 links - 2 links: %.1f ms\n",
              (three - one) / 2, two - one, three - two);
  if (sniffed)
    std::printf("relay time, a voice datagram received to the same bytes sent on (loopback capture): %s\n",
                Spread(relaying).c_str());
  else
    std::printf("relay time: not measured (capturing on the loopback interface needs root)\n");
  std::printf("time base: two recordings of the same microphone agree to %s\n", Spread(agreement).c_str());
  return 0;
}
