// What handing out a session number costs with 60,000 sessions live: the main window's
// NewSession, timed over the next 1,000 numbers, in two states of the table:
//   fresh  60,000 numbers given, none ended: the next ones come from those never given;
//   reuse  every number given once, 5,535 of them ended again (spread over the table):
//          the next ones come from the ended sessions.
// Each round builds its own main window and table. Run it through bench/session.
#include <wx/app.h>
#include <wx/evtloop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/ParlivoxFrm.h"
#include "net/constants.h"
#include "support/pump.h"
#include "windowbench.h"

namespace {

constexpr int kLive = 60000;
constexpr int kTimed = 1000;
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

struct Round {
  double fresh = 0, reuse = 0;  // ns per number
};

Round RunRound(unsigned seed) {
  Round r;
  auto* frame = new ParlivoxFrm(nullptr);
  auto user = std::make_shared<User>();
  wxIPV4address at;
  at.Hostname(wxS("127.0.0.1"));
  at.Service(4000);
  std::vector<Session*> made;
  made.reserve(kNumbers);
  auto open = [&] {
    Session* s = frame->NewSession(user, at);
    Require(s != nullptr, "a session number was refused with " + std::to_string(made.size()) + " given");
    made.push_back(s);
    return s;
  };
  for (int i = 0; i < kLive; ++i) open();
  using Clock = std::chrono::steady_clock;
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < kTimed; ++i) open();
  r.fresh = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kTimed;

  while (made.size() < static_cast<size_t>(kNumbers)) open();
  // Every number once: 65,535 different ones, none 0 (read now: a session whose number
  // is given again is gone).
  std::set<unsigned> numbers;
  for (Session* s : made) numbers.insert(s->number);
  Require(numbers.size() == static_cast<size_t>(kNumbers) && !numbers.count(0),
          "the table did not give 65,535 different numbers from 1");
  // 5,535 sessions end, picked evenly over the table; 60,000 stay live.
  std::vector<Session*> order(made);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  std::set<unsigned> ended;
  for (size_t i = 0; i < static_cast<size_t>(kNumbers - kLive); ++i) {
    order[i]->Retire();
    ended.insert(order[i]->number);
  }
  std::set<unsigned> reused;
  t0 = Clock::now();
  for (int i = 0; i < kTimed; ++i) reused.insert(frame->NewSession(user, at)->number);
  r.reuse = std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kTimed;

  // The reused numbers were all ended sessions', each given once.
  Require(reused.size() == static_cast<size_t>(kTimed) &&
              std::includes(ended.begin(), ended.end(), reused.begin(), reused.end()),
          "a reused number was not an ended session's, or came twice");
  frame->Close(true);
  PumpFor(50);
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
    std::vector<double> fresh, reuse;
    for (int i = 0; i < rounds; ++i) {
      Round r = RunRound(static_cast<unsigned>(i + 1));
      fresh.push_back(r.fresh);
      reuse.push_back(r.reuse);
    }
    std::printf("NewSession with %d sessions live, %d numbers timed, %d rounds (median, best, worst ns per number):\n",
                kLive, kTimed, rounds);
    auto line = [](const char* what, const std::vector<double>& v) {
      std::printf("  %-42s %7.0f %7.0f %7.0f\n", what, Median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    };
    line("fresh (numbers never given before)", fresh);
    line("reuse (all given once, 5,535 ended)", reuse);
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
