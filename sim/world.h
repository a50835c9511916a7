// Many protocol engines in one process, on a simulated network, in simulated time.
// Every datagram, tick and user action is an event in one queue ordered by time and
// then by the order it was queued in, and every choice is drawn from one seeded
// generator in that order: the same options give the same run, event for event.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/network.h"
#include "sim/random.h"

namespace sim {

struct Options {
  int peers = 20;            // peers at the start (arrivals replace those who go)
  int members = 10;          // of them, how many want to be in a room
  int rooms = 0;             // rooms the members spread over (0: one per 20 members)
  double minutes = 5;        // simulated minutes of workload (a quiet settling time follows)
  double loss = 0;           // percent of datagrams lost, half at random, half in bursts
  int jitter = 0;            // ms of delay added at random to each datagram
  double reorder = 0;        // percent of datagrams held back so that later ones overtake
  double churn = 0;          // seconds between churn steps (0: none)
  int partitions = 0;        // cuts of the network into two groups, each healed later
  uint64_t seed = 1;
  double closes = 40;        // percent of churn steps that close a room window
  double quits = 40;         // percent that close the program (goodbye sent); the rest die
  double nat = 20;           // percent of peers that cannot be reached unasked
  int settleseconds = 120;   // quiet time at the end before the final checks
  bool replay = false;       // print the events around the first violation
  bool replayall = false;    // and those of every peer, not only the peers concerned
  int replayseconds = 240;   // how far back the replay goes
  double snapshotat = -1;    // seconds: print every peer's links then (-1: never)
  std::set<int> watch;       // peers whose every event is printed as it happens
  bool progress = true;      // a progress bar on standard error
};

struct Violation {
  std::string what;
  long long when = 0;      // simulated ms
  std::vector<int> peers;  // peer numbers
  std::string Describe() const;
};

struct Result {
  uint64_t trace = 0;
  std::vector<Violation> violations;
  long long events = 0, datagrams = 0, delivered = 0, lines = 0, lineschecked = 0;
  int peersmade = 0;
};

class World;

// One simulated program: its engine, the seams the engine reads, and what the
// simulated user wants of it.
struct Peer {
  int index = 0;
  parlivox::Endpoint addr;
  wxIPV4address wxaddr;
  bool nat = false;  // reached only by those it sent to first
  enum class State { Live, Gone } state = State::Live;
  int group = 0;     // side of a partition
  long long offset = 0;  // its clock's distance from simulated time (ids come from it)

  struct PeerTransport;
  struct PeerClock;
  struct PeerObserver;
  std::shared_ptr<PeerTransport> transport;
  std::unique_ptr<PeerClock> clock;
  std::unique_ptr<PeerObserver> observer;
  std::unique_ptr<Network> net;

  std::unordered_set<uint64_t> asked;  // endpoints it sent to (for a NAT peer)

  // What the user does.
  int wantroom = -1;         // the workload room it wants to be in, -1 none
  bool speaker = false;
  RoomSide* side = nullptr;  // its room side while it has one (joining or in)
  long long sidesince = 0;
  bool sidejoined = false;
  long long detachedsince = 0;  // its room side waits unattached since (0: attached)
  long long nextjoin = 0;       // next network join attempt
  int backoff = 5000;
  long long nextroom = 0;       // next room attempt
  long long nextline = 0;
  long long nextspeech = 0;
  uint32_t lines = 0;
  long long arrived = 0;

  // Datagrams sent in the current quiet window.
  long long sentquiet = 0;

  Peer();
  ~Peer();
};

class World {
 public:
  explicit World(const Options& options);
  ~World();
  Result Run();

  // --- what the seams and observers call -------------------------------------------
  long long Now() const { return now; }
  void Route(int from, const parlivox::Endpoint& to, const unsigned char* bytes, unsigned n);
  void Note(int peer, const std::string& what);
  void OnRoomJoined(int peer, RoomSide& side);
  void OnRoomClosed(int peer, RoomSide& side);
  void OnChatLine(int peer, RoomSide& side, const wxString& line);
  void OnLog(int peer, const wxString& line);

 private:
  enum Kind : uint8_t { kDeliver, kTick, kArrive, kChurn, kCutStart, kCutEnd, kVoice, kCheckLine, kQuiet };
  struct Event {
    long long t;
    uint64_t seq;
    Kind kind;
    int peer;
    int arg;
    parlivox::Endpoint from;
    std::vector<unsigned char> bytes;
  };
  struct Later {
    bool operator()(const Event& a, const Event& b) const { return a.t != b.t ? a.t > b.t : a.seq > b.seq; }
  };
  void Push(Event e);

  // Workload.
  int MakePeer(int wantroom);
  void Arrive(int peer);
  void Tick(Peer& p);
  void KeepJoined(Peer& p);
  void KeepInRoom(Peer& p);
  void Type(Peer& p);
  void Speak(Peer& p, int frame);
  void Churn();
  void Quit(Peer& p, bool goodbye);
  int PickLive(bool (*fit)(const Peer&));
  void MembershipChanged(uint32_t roomid);

  // Checks.
  void CheckWhileRunning();
  void CheckAtEnd();
  void CheckNetwork();
  void CheckRooms();
  // With --replay: notes each circle of room links the moment it closes.
  void WatchRoomCircles();
  void CheckLine(int line);
  std::string State(int peer) const;
  void Fail(const std::string& what, std::vector<int> peers);
  bool AnyChange(uint32_t roomid, long long from, long long to) const;

  Options opt;
  Generator rng;
  TraceHash trace;
  Result result;
  long long now = 0;
  long long quietat = 0, endat = 0;
  bool quiet = false;
  uint64_t seq = 0;
  std::vector<Event> queue;  // a heap
  std::vector<std::unique_ptr<Peer>> peers;
  std::unordered_map<uint32_t, int> byip;
  std::unordered_map<uint32_t, int> byid;  // engine user id -> peer
  std::unordered_map<uint64_t, long long> lastarrival;  // per link, for in-order delivery
  std::unordered_map<uint64_t, long long> burstuntil;   // per link, a burst of losses
  bool cut = false;
  long long lastcut = -1;  // when the last partition healed (or -1)

  struct WorkRoom {
    wxString name;
    uint32_t id = 0;  // of its current incarnation (0 before it is made)
  };
  std::vector<WorkRoom> workrooms;
  std::map<uint32_t, std::vector<long long>> changes;  // room id -> times members came or went

  struct Line {
    uint32_t roomid = 0;
    int sender = 0;
    long long t = 0;
    std::vector<int> expected;          // members at the time it was typed
    std::map<int, int> got;             // peer -> times shown
  };
  std::vector<Line> lines;
  static constexpr long long kLineMarginMs = 15000;
  static constexpr long long kJoinLimitMs = 30000;
  static constexpr long long kWaitLimitMs = 30000;
  static constexpr long long kQuietWindowMs = 30000;
  // Datagrams per second per peer, at most, beyond what each of its network links needs
  // to stay alive (one question or answer per silent period) and to carry the owners'
  // repeated room announcements: a peer with forty neighbours sends four a second for
  // its links alone, and that traffic does settle.
  static constexpr double kQuietRate = 5.0;
  // What happened lately (replay).
  struct Noted {
    long long t;
    int peer;
    std::string what;
  };
  std::deque<Noted> recent;
  static constexpr long long kStormWindowMs = 10000;
  static constexpr long long kStormRate = 100;
  long long stormwindow = 0, stormcount = 0;
  bool storm = false;
  long long lastpercent = -1;
  long long lastcheck = 0;
  long long lastwatch = -1;
  std::set<std::string> circlesseen;
  std::map<int, std::string> roomlinksseen;
  std::set<std::pair<int, uint16_t>> stuckjoins;  // network joins already reported
  bool dumped = false;
};

}  // namespace sim
