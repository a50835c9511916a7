// What handing out a session number costs with 60,000 sessions live, beside the table
// as it was before numbers were drawn at random (numbers in order, then the ended
// sessions' numbers found by a cursor walking the table), in the same run:
//   draw        the table alone: Open(), a new empty session under a free number;
//   NewSession  the main window's NewSession (the random table), and the same work done
//               around a number of the in-order table, both beside one main window.
// Each in two states of the table:
//   fresh  60,000 numbers given, none ended: the next ones come from those never given;
//   reuse  every number given once, 5,535 of them ended again (spread over the table):
//          the next ones come from the ended sessions.
// 1,000 numbers are timed in each, in batches of 50; a round's figure is its median
// batch, so that a batch in which the shared machine ran something else does not count.
// The two tables of a figure live side by side and take turns batch by batch, the
// first of each pair of batches alternating. Run it through bench/session.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "net/session.h"
#include "support/pump.h"
#include "windowbench.h"

namespace {

constexpr int kLive = 60000;
constexpr int kTimed = 1000;
constexpr int kBatch = 50;
constexpr int kNumbers = 65535;  // 1 to 65535

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Ends the bench with a message when its set-up does not hold.
void Require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "session_bench: FAILED: %s\n", what.c_str());
  std::exit(1);
}

// The baseline: the table as it was before the numbers were drawn at random.
class InOrderTable {
 public:
  InOrderTable() { sessions.emplace_back(nullptr); }  // number 0 is never a session's
  Session* Open() {
    uint16_t number = 0;
    if (sessions.size() < parlivox::kMaxSessions) {
      number = static_cast<uint16_t>(sessions.size());
      sessions.emplace_back();
    } else {
      for (size_t tried = 1; tried < parlivox::kMaxSessions && !number; ++tried) {
        cursor = cursor + 1 < parlivox::kMaxSessions ? cursor + 1 : 1;
        if (sessions[cursor]->trash) number = static_cast<uint16_t>(cursor);
      }
      if (!number) return nullptr;
    }
    auto s = std::make_unique<Session>();
    s->number = number;
    sessions[number] = std::move(s);
    return sessions[number].get();
  }

 private:
  std::vector<std::unique_ptr<Session>> sessions;
  size_t cursor = 0;
};

// ns per number for each of the eight figures.
struct Round {
  double drawfresh[2] = {}, drawreuse[2] = {}, newfresh[2] = {}, newreuse[2] = {};  // [0] random, [1] in order
};

using Opener = std::function<Session*()>;

// ns per call of `f(k)` for k = 0 and 1 over kTimed calls each: the median of each one's
// batches. The batches take turns, the first of each pair alternating, so that both see
// the machine and the allocator as they are at that moment.
template <class F>
void TimedPair(F&& f, double out[2]) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> batches[2];
  for (int b = 0; b < kTimed / kBatch; ++b)
    for (int turn = 0; turn < 2; ++turn) {
      const int k = (b + turn) % 2;
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < kBatch; ++i) f(k);
      batches[k].push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch);
    }
  for (int k = 0; k < 2; ++k) out[k] = Median(batches[k]);
}

// For both tables of a pair, side by side: gives 60,000 numbers, times the next 1,000
// (fresh), gives the rest, ends 5,535 spread over the table and times 1,000 more
// (reuse). Checks that every number was given once, and that the reused ones were ended
// sessions' numbers, each once.
void Measure(const Opener open[2], unsigned seed, double fresh[2], double reuse[2]) {
  struct Side {
    std::vector<Session*> made, again;
    std::set<unsigned> ended;
  } side[2];
  auto give = [&](int k) {
    Session* s = open[k]();
    Require(s != nullptr, "a session number was refused with " + std::to_string(side[k].made.size()) + " given");
    side[k].made.push_back(s);
  };
  for (Side& t : side) {
    t.made.reserve(kNumbers);
    t.again.reserve(kTimed);
  }
  for (int i = 0; i < kLive; ++i) {
    give(0);
    give(1);
  }
  TimedPair(give, fresh);

  for (int k = 0; k < 2; ++k) {
    Side& t = side[k];
    while (t.made.size() < static_cast<size_t>(kNumbers)) give(k);
    // Read now: a session whose number is given again is gone.
    std::set<unsigned> numbers;
    for (Session* s : t.made) numbers.insert(s->number);
    Require(numbers.size() == static_cast<size_t>(kNumbers) && !numbers.count(0),
            "the table did not give 65,535 different numbers from 1");
    std::vector<Session*> order(t.made);
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    for (size_t i = 0; i < static_cast<size_t>(kNumbers - kLive); ++i) {
      order[i]->Retire();
      t.ended.insert(order[i]->number);
    }
  }
  TimedPair([&](int k) { side[k].again.push_back(open[k]()); }, reuse);
  for (const Side& t : side) {
    std::set<unsigned> reused;
    for (Session* s : t.again) {
      Require(s != nullptr, "a session number was refused with 5,535 ended");
      reused.insert(s->number);
    }
    Require(reused.size() == static_cast<size_t>(kTimed) &&
                std::includes(t.ended.begin(), t.ended.end(), reused.begin(), reused.end()),
            "a reused number was not an ended session's, or came twice");
  }
}

// What NewSession does around the number, step for step (the same clock, read through
// the same seam), done on a session of the in-order table.
Session* NewSessionInOrder(InOrderTable& table, parlivox::Clock& clock, parlivox::Transport* transport,
                           const UserPtr& user, const wxIPV4address& peer) {
  Session* s = table.Open();
  if (!s) return nullptr;
  s->since = clock.Now();
  s->transport = transport;
  s->user = user;
  s->peerip = parlivox::EndpointOf(peer).ip;
  s->peerport = peer.Service();
  user->addr = peer;
  return s;
}

Round RunRound(unsigned seed) {
  Round r;
  auto user = std::make_shared<User>();
  wxIPV4address at;
  at.Hostname(wxS("127.0.0.1"));
  at.Service(4000);
  // The random table is the one the program uses, keyed from the system's entropy.
  {
    auto table = std::make_unique<SessionTable>();
    auto inorder = std::make_unique<InOrderTable>();
    const Opener open[2] = {[&] { return table->Open(); }, [&] { return inorder->Open(); }};
    Measure(open, seed, r.drawfresh, r.drawreuse);
  }
  // Both beside one main window: the window's NewSession, and the same work around the
  // in-order table.
  {
    auto* frame = new ParlivoxFrm(nullptr);
    auto inorder = std::make_unique<InOrderTable>();
    parlivox::SystemClock clock;  // the window's own clock is one of these
    parlivox::Transport* transport = nullptr;
    const Opener open[2] = {[&] { return frame->NewSession(user, at); },
                            [&] { return NewSessionInOrder(*inorder, clock, transport, user, at); }};
    Measure(open, seed, r.newfresh, r.newreuse);
    inorder.reset();
    frame->Close(true);
    PumpFor(50);
  }
  return r;
}

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(windowbench::BenchApp);

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  int wxargc = 1;
  if (int failed = windowbench::StartToolkit(wxargc, argv)) return failed;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator activate(&loop);
    std::vector<double> v[8];
    for (int i = 0; i < rounds; ++i) {
      Round r = RunRound(static_cast<unsigned>(i + 1));
      for (int k = 0; k < 2; ++k) {
        v[0 + k].push_back(r.drawfresh[k]);
        v[2 + k].push_back(r.drawreuse[k]);
        v[4 + k].push_back(r.newfresh[k]);
        v[6 + k].push_back(r.newreuse[k]);
      }
    }
    std::printf("A session number with %d sessions live, %d numbers timed, %d rounds (median, best, worst ns per number):\n",
                kLive, kTimed, rounds);
    const char* what[8] = {"draw, fresh: at random",       "draw, fresh: in order",
                           "draw, reuse: at random",       "draw, reuse: in order",
                           "NewSession, fresh: at random", "NewSession, fresh: in order",
                           "NewSession, reuse: at random", "NewSession, reuse: in order"};
    for (int i = 0; i < 8; ++i)
      std::printf("  %-30s %7.0f %7.0f %7.0f\n", what[i], Median(v[i]), *std::min_element(v[i].begin(), v[i].end()),
                  *std::max_element(v[i].begin(), v[i].end()));
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
