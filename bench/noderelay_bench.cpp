// How fast a parlivox-node relays voice in the room it keeps, beside a bare C relay
// loop, in one run.
//
// The node is the program itself, a child process on its own UDP socket: it joins a
// scripted network peer, makes its room ("--room Relay") and takes three scripted
// members in through the room protocol (PREQ_JOIN_ROOM, the acceptance, both records),
// which is as many room links as any member has. The three members then speak in turn,
// each its own real P_VOICE frame, and the node passes every frame to the two other
// links, never back to its speaker. The bare loop gets the same datagrams from the same
// three sockets and does the same: poll, recvfrom, a sendto to each other link. A sender
// paces the datagrams at increasing rates; for each relay the bench prints the highest
// rate at which every frame reached both other members without a backlog left behind,
// and the saturated rate (frames relayed per second while the sender runs faster than
// the relay). With --syscalls it also counts, with strace on the node, the system calls
// per relayed frame at a low rate.
//
// At the start and at the end it checks that the set-up holds: the node still runs,
// still keeps its three links (a fourth joiner is sent on to a member), reports no link
// lost, and a text line from one member reaches the other two and the node's output.
// It fails loudly when not. Run it through bench/noderelay, which gives it a network
// namespace of its own.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/speexcodec.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"
#include "net/wire.h"
#include "nodeprocess.h"
#include "relaykit.h"
#include "room/wire.h"
#include "support/bytes.h"

namespace {

using namespace relaykit;

constexpr uint16_t kNodePort = 3924;
constexpr int kWait = 10000;

// Stops the node (it must not outlive the bench) and ends the bench with what it printed.
[[noreturn]] void Fail(const std::string& what, NodeProcess& node) {
  node.WaitLine("\x01", 500);  // what it still had to say
  node.Signal(SIGKILL);
  node.WaitExit(3000);
  std::fprintf(stderr, "noderelay_bench: FAILED %s; the figures do not measure the node's relay\n--- node output:\n%s",
               what.c_str(), node.Output().c_str());
  std::exit(1);
}

// The next datagram on the non-blocking socket `fd` whose head is `head` (and, when
// `session` is not 0, whose session number is `session`); the others are dropped.
bool RecvHead(int fd, unsigned char head, std::string& got, int timeout_ms, uint16_t session = 0) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[2048];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 2) {
      got.assign(buf, static_cast<size_t>(n));
      if (HeadOf(got) == head && (!session || Le16At(got, 0) == session)) return true;
      continue;
    }
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, std::min(left, 50));
  }
}

std::string Message(const Packet& p) { return std::string(reinterpret_cast<const char*>(p.data), p.Size()); }

// One scripted member: its socket, its number for the room link and the node's, its id.
struct Member {
  int fd = -1;
  uint16_t port = 0;
  uint16_t theirs = 0, ours = 0;
  uint32_t id = 0;
  std::string name;
  std::string Record() const { return UserRecord(id, port, name, "127.0.0.1"); }
};

// Asks the node to join its room from `fd` (our number `theirs` for the link).
void AskToJoin(int fd, uint16_t theirs, const std::string& roomrecord) {
  SendTo(fd, kNodePort, U16(0) + Head(PREQ_JOIN_ROOM) + U16(theirs) + roomrecord);
}

// Makes a room link as a joining member does: the request, the node's acceptance and its
// note of our address, then our note of its address and our record, and its record.
bool JoinRoom(Member& m, const std::string& roomrecord) {
  AskToJoin(m.fd, m.theirs, roomrecord);
  std::string got;
  if (!RecvHead(m.fd, P_ROOM_JOIN_ACCEPTED, got, kWait, m.theirs)) return false;
  m.ours = Le16At(got, 3);
  SendTo(m.fd, kNodePort, U16(m.ours) + Head(P_SEEN_ADDRESS) + WStr("127.0.0.1"));
  SendTo(m.fd, kNodePort, U16(m.ours) + Head(P_PEER_RECORD) + m.Record());
  return RecvHead(m.fd, P_PEER_RECORD, got, kWait, m.theirs);
}

// Reads what the node printed so far (its pipe must never fill).
void DrainOutput(NodeProcess& node) {
  for (int i = 0; i < 16; ++i) node.WaitLine("\x01", 0);
}

// Why the node no longer holds its set-up, as far as its process and its output tell;
// "" while it does.
std::string Lost(NodeProcess& node) {
  DrainOutput(node);
  if (node.WaitExit(0) != -1) return "the node exited";
  for (const char* lost : {"stopped answering", "Remote user has disconnected", "no longer in its room",
                           "Trying to join through"})
    if (node.Count(lost)) return std::string("the node reported a lost link (\"") + lost + "\")";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  relaykit::Options options;
  options.maxrate = 120000;  // past the bare loop's saturation: the node's lies further
  if (!relaykit::ReadOptions(argc, argv, "noderelay_bench", options)) return 2;
  const double seconds = options.seconds;
  const int maxrate = options.maxrate;
  const bool syscalls = options.syscalls;

  // The node joins a scripted peer: from then on it can make its room.
  WirePeer net;
  NodeProcess node({"--port", std::to_string(kNodePort), "--name", "Relay", "--room", "Relay", "--connect",
                    "127.0.0.1:" + std::to_string(net.Port())});
  std::string got;
  if (!net.RecvHead(PREQ_JOIN_NETWORK, got, kWait) || Le16At(got, 0) != 0) Fail("no network join came", node);
  const uint16_t nodelink = Le16At(got, 3);
  const uint32_t nodeid = Le16At(got, 9) | uint32_t{Le16At(got, 11)} << 16;
  net.Send(kNodePort, nodelink, Head(P_JOIN_ACCEPTED) + U16(0x4242));
  net.Send(kNodePort, nodelink, Head(P_YOUR_ADDRESS) + WStr("127.0.0.1"));
  net.Send(kNodePort, nodelink, Head(P_DADDY) + UserRecord(nodeid, kNodePort, "Relay", "127.0.0.1"));
  if (!node.WaitLine("Notification: Room created.", kWait)) Fail("the node made no room", node);
  if (!net.RecvHead(P_ROOM_INFO, got, kWait)) Fail("the node did not announce its room", node);
  const std::string roomrecord = got.substr(3);

  // Three members join the room, each on a socket of its own.
  std::vector<Member> members(3);
  std::vector<int> ends;
  for (size_t i = 0; i < members.size(); ++i) {
    Member& m = members[i];
    sockaddr_in bound;
    m.fd = LoopbackSocket(bound);
    m.port = ntohs(bound.sin_port);
    m.theirs = static_cast<uint16_t>(0x11 * (i + 1));
    m.id = 0xA1 + static_cast<uint32_t>(i);
    m.name = "M" + std::to_string(i + 1);
    if (!JoinRoom(m, roomrecord)) Fail("member " + m.name + " could not join the node's room", node);
    ends.push_back(m.fd);
  }
  Receivers r(ends);  // closes the members' sockets at the end
  for (size_t i = 0; i < members.size(); ++i)
    r.SetAnswer(i, U16(members[i].ours) + Head(P_PEER_RECORD) + members[i].Record());

  // The set-up the figures stand on: the node runs, keeps three links (a fourth joiner
  // is sent on to a member), has lost none, and a text line passes from one member to
  // the other two and into the node's output.
  int checks = 0;
  auto holds = [&](const char* when) {
    r.Discard();
    std::string broken = Lost(node);
    if (broken.empty()) {
      sockaddr_in bound;
      const int fourth = LoopbackSocket(bound);
      const uint16_t theirs = static_cast<uint16_t>(0x100 + checks);
      AskToJoin(fourth, theirs, roomrecord);
      std::string answer;
      if (!RecvHead(fourth, P_ROOM_JOIN_REDIRECT, answer, kWait, theirs))
        broken = "a fourth joiner was not sent on: the node no longer keeps three links";
      ::close(fourth);
    }
    if (broken.empty()) {
      const std::string line = "check " + std::to_string(++checks);
      SendTo(members[0].fd, kNodePort, U16(members[0].ours) + Head(P_TEXT) + WStr(line));
      std::string text;
      for (size_t i = 1; i < members.size() && broken.empty(); ++i)
        if (!RecvHead(members[i].fd, P_TEXT, text, kWait, members[i].theirs))
          broken = "a text line from " + members[0].name + " did not reach " + members[i].name;
      if (broken.empty() && !node.WaitLine("[Relay] " + line, kWait))
        broken = "the node did not show a text line of its room";
    }
    r.Discard();  // the answers to the checks
    r.Resume();
    if (broken.empty()) return;
    Fail(std::string(when) + ": " + broken, node);
  };
  holds("after the links were made");

  // A real voice frame from each member, as each speaks.
  SpeexEncoder encoder;
  short samples[160];
  for (int i = 0; i < 160; ++i) samples[i] = static_cast<short>((i % 20) * 1000 - 10000);
  const SpeexFrame frame(encoder, samples);
  std::vector<Source> tonode, tobare;
  for (const Member& m : members) {
    Packet voice;
    WriteVoice(voice, m.id, frame);
    tonode.push_back({m.fd, U16(m.ours) + Message(voice)});
    tobare.push_back({m.fd, U16(0x11) + Message(voice)});
  }
  std::printf("datagram: %zu bytes (P_VOICE), 3 members speaking in turn, each frame relayed to the 2 other links; "
              "%.1f s per rate\n",
              tonode[0].datagram.size(), seconds);

  std::vector<uint16_t> links;
  for (const Member& m : members) links.push_back(m.port);
  BareRelay bare(links);
  auto idle = [&](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  constexpr unsigned kFanout = 2;

  // The two relays take turns at each rate, so both see the same machine.
  Summary sbare, snode;
  std::printf("%7s | %-34s | %-34s\n", "rate/s", "bare loop: delivered, lag, relayed/s",
              "parlivox-node: delivered, lag, relayed/s");
  for (int rate : Rates(maxrate)) {
    Step b = Run(tobare, bare.Port(), kFanout, rate, seconds, r, idle);
    Step n = Run(tonode, kNodePort, kFanout, rate, seconds, r, idle);
    sbare.Take(b);
    snode.Take(n);
    std::printf("%7d | %-34s | %-34s\n", rate, Cell(b).c_str(), Cell(n).c_str());
    std::fflush(stdout);
    const std::string lost = Lost(node);
    if (!lost.empty()) Fail("after the step at " + std::to_string(rate) + "/s: " + lost, node);
    // Below the rate the bare loop passes whole, the node must pass some.
    if (b.Complete() && n.got == 0) Fail("at " + std::to_string(rate) + "/s: the node relayed nothing", node);
  }
  PrintSummary(sbare, "parlivox-node", snode);

  if (syscalls) {
    const int rate = 500;
    Step b, n;
    const long nb = CountSyscalls(bare.Tid(), [&] { b = Run(tobare, bare.Port(), kFanout, rate, seconds, r, idle); });
    const long nn = CountSyscalls(node.Pid(), [&] { n = Run(tonode, kNodePort, kFanout, rate, seconds, r, idle); });
    std::printf("\nsystem calls per relayed frame at %d/s (strace on the relaying thread):\n", rate);
    std::printf("  bare loop      %5.1f (%ld calls, %llu relayed)\n", b.got ? 2.0 * nb / double(b.got) : 0.0, nb,
                static_cast<unsigned long long>(b.got / 2));
    std::printf("  parlivox-node  %5.1f (%ld calls, %llu relayed)\n", n.got ? 2.0 * nn / double(n.got) : 0.0, nn,
                static_cast<unsigned long long>(n.got / 2));
  }
  holds("at the end of the run");
  std::printf("set-up held to the end: the node kept its 3 room links (%d checks); %llu record requests answered "
              "by the members\n",
              checks, static_cast<unsigned long long>(r.Answered()));
  node.Signal(SIGTERM);
  if (node.WaitExit(3000) != 0) Fail("the node did not leave cleanly on SIGTERM", node);
  return 0;
}
