// Memory of a headless node at rest: two nodes, the second joined to the first, and the
// first keeping a room that a peer of the desktop program has joined (a room of 2
// members), left idle; prints each node's resident set (now and at its peak). The goal
// is 10 MB or less per node. Run it with bench/node, which gives it a network namespace
// and a virtual display for the desktop peer.
// Usage: node_bench [IDLE_SECONDS]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "nodeprocess.h"
#include "support/scenariopeer.h"

int main(int argc, char** argv) {
  const double idle = argc > 1 ? std::atof(argv[1]) : 10.0;
  NodeProcess a({"--port", "3925", "--name", "bench-a", "--room", "Idle"});
  NodeProcess b({"--port", "3926", "--name", "bench-b", "--connect", "127.0.0.1:3925"});
  if (!b.WaitLine("Notification: Direct peer request accepted.", 10000) ||
      !a.WaitLine("Accepting remote user's information.", 10000)) {
    std::fprintf(stderr, "node: the second node did not join the first\n%s---\n%s", a.Output().c_str(),
                 b.Output().c_str());
    return 1;
  }
  ScenarioPeer gus = ScenarioPeer::Start("Gus");
  if (!gus.Connect("127.0.0.1", 3925) || !gus.JoinRoom("Idle") ||
      !DrivenPeer::WaitFor([&] { return gus.ListsExactly("Idle", {"Gus", "bench-a"}); })) {
    std::fprintf(stderr, "node: the desktop peer did not join the node's room\n%s---\n%s", a.Output().c_str(),
                 gus->Log().c_str());
    return 1;
  }
  ::usleep(static_cast<useconds_t>(idle * 1e6));
  std::printf("idle %.1f s: nodes a and b in one network with a desktop peer; a keeps a room of 2 members "
              "(a and the desktop peer)\n(goal: 10240 kB or less each)\n", idle);
  std::printf("%-28s %10s %10s\n", "node", "VmRSS kB", "VmHWM kB");
  const char* names[] = {"a (room of 2, 2 neighbours)", "b (joined a)"};
  NodeProcess* nodes[] = {&a, &b};
  for (int i = 0; i < 2; ++i)
    std::printf("%-28s %10ld %10ld\n", names[i], nodes[i]->StatusKb("VmRSS"),
                nodes[i]->StatusKb("VmHWM"));
  // Still in one network and one room at the end, and both leave cleanly.
  if (!gus.ListsExactly("Idle", {"Gus", "bench-a"})) {
    std::fprintf(stderr, "node: the room lost a member while idle\n%s", gus.RoomLog("Idle").c_str());
    return 1;
  }
  b.Signal(SIGTERM);
  const int bstatus = b.WaitExit(3000);
  const bool told = a.WaitLine("Remote user has disconnected...", 3000);
  a.Signal(SIGTERM);
  const int astatus = a.WaitExit(3000);
  if (bstatus != 0 || astatus != 0 || !told) {
    std::fprintf(stderr, "node: the nodes did not leave cleanly (exit %d and %d, goodbye %s)\n", astatus, bstatus,
                 told ? "heard" : "not heard");
    return 1;
  }
  return 0;
}
