// parlivox-sim: many peers on a simulated network; prints the run's trace hash and
// whether the invariants held.
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "sim/world.h"

namespace {

void Usage() {
  std::fprintf(stderr,
               "usage: parlivox-sim [--peers N] [--members M] [--minutes T] [--loss PCT] [--jitter MS]\n"
               "                    [--reorder PCT] [--churn SECONDS] [--partitions K] [--seed S] [--replay]\n"
               "                    [--rooms R] [--nat PCT] [--closes PCT] [--quits PCT]\n"
               "                    [--settle SECONDS] [--quiet]\n"
               "                    [--replay-all] [--replay-seconds S] [--snapshot SECONDS]\n"
               "                    [--watch PEER]...\n");
}

// The whole text must be a number of zero or more: "5x" stops short of its end, an empty text
// moves the end nowhere, and "-1" fails the last test.
bool Number(const char* text, double& out) {
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == 0 && out >= 0;
}

}  // namespace

// Returns 0 when the invariants held or help was asked for, 1 when one was violated, and 2 when
// the run could not start.
int main(int argc, char** argv) {
  sim::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--replay") {
      o.replay = true;
      continue;
    }
    if (a == "--replay-all") {
      o.replay = o.replayall = true;
      continue;
    }
    if (a == "--quiet") {
      o.progress = false;
      continue;
    }
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    }
    double v = 0;
    // Every option from here on takes a value, so an unknown one without a number is reported as
    // needing one.
    if (i + 1 >= argc || !Number(argv[i + 1], v)) {
      std::fprintf(stderr, "parlivox-sim: %s needs a number\n", a.c_str());
      Usage();
      return 2;
    }
    // From here argv[i] is the value. Whole-number options drop the fraction (2.9 peers are 2),
    // while the seed is read again from the text, since a double holds only 53 bits exactly.
    ++i;
    if (a == "--peers") o.peers = static_cast<int>(v);
    else if (a == "--members") o.members = static_cast<int>(v);
    else if (a == "--minutes") o.minutes = v;
    else if (a == "--loss") o.loss = v;
    else if (a == "--jitter") o.jitter = static_cast<int>(v);
    else if (a == "--reorder") o.reorder = v;
    else if (a == "--churn") o.churn = v;
    else if (a == "--partitions") o.partitions = static_cast<int>(v);
    else if (a == "--seed") o.seed = static_cast<uint64_t>(std::strtoull(argv[i], nullptr, 10));
    else if (a == "--rooms") o.rooms = static_cast<int>(v);
    else if (a == "--nat") o.nat = v;
    else if (a == "--closes") o.closes = v;
    else if (a == "--quits") o.quits = v;
    else if (a == "--settle") o.settleseconds = static_cast<int>(v);
    else if (a == "--replay-seconds") o.replayseconds = static_cast<int>(v);
    else if (a == "--snapshot") o.snapshotat = v;
    else if (a == "--watch") {
      o.watch.insert(static_cast<int>(v));
      o.replay = true;  // the notes are only taken for a replay
    }
    else {
      std::fprintf(stderr, "parlivox-sim: unknown option %s\n", a.c_str());
      Usage();
      return 2;
    }
  }
  if (o.peers < 1 || o.loss > 100 || o.reorder > 100 || o.nat > 100) {
    std::fprintf(stderr, "parlivox-sim: --peers must be at least 1; percentages at most 100\n");
    return 2;
  }
  // Declared before the world, so that the toolkit is still up while the engines are torn down.
  wxInitializer toolkit;
  if (!toolkit.IsOk()) {
    std::fprintf(stderr, "parlivox-sim: the toolkit did not start\n");
    return 2;
  }
  sim::Result r;
  {
    // The inner block ends the world before the report is printed; the result is a copy and
    // outlives it.
    sim::World world(o);
    r = world.Run();
  }
  std::printf("peers: %d made, events: %lld, datagrams: %lld sent, %lld delivered; lines: %lld typed, %lld checked\n",
              r.peersmade, r.events, r.datagrams, r.delivered, r.lines, r.lineschecked);
  std::printf("trace: %016llx\n", static_cast<unsigned long long>(r.trace));
  if (r.violations.empty()) {
    std::printf("invariants: held\n");
    return 0;
  }
  std::printf("invariants: violated: %s", r.violations.front().Describe().c_str());
  if (r.violations.size() > 1) std::printf(" (and %zu more)", r.violations.size() - 1);
  std::printf("\n");
  // The first of each other kind (the text up to its first number).
  std::set<std::string> kinds;
  // Violations that differ only in their numbers count as one kind: "a chat line was shown 2 times
  // (L7)" is cut to "a chat line was shown ".
  auto kind = [](const std::string& what) { return what.substr(0, what.find_first_of("0123456789")); };
  kinds.insert(kind(r.violations.front().what));
  // The set already holds the kind of the first violation, printed above, so only the first of
  // each further kind gets a line.
  for (const sim::Violation& v : r.violations)
    if (kinds.insert(kind(v.what)).second) std::printf("  also: %s\n", v.Describe().c_str());
  return 1;
}
