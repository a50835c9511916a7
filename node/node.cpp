#include "node/node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/constants.h"
#include "net/datagrams.h"
#include "net/user.h"

using namespace parlivox;

namespace {

// Datagrams handled per wake at most, so that the housekeeping keeps its pace under a
// flood.
constexpr int kReadsPerWake = 256;

wxString FromUtf8(const std::string& s) { return wxString::FromUTF8(s.data(), s.size()); }

std::string DefaultName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
    wxString name = wxString::FromUTF8(host);
    if (!name.empty()) return name.Left(kMaxNameChars).utf8_string();
  }
  return "node";
}

}  // namespace

Node::Node(const NodeOptions& o) : options(o) {
  net = std::make_unique<Network>(udp, systemclock, systemrandom);
  net->SetObserver(&reports);
  net->me->name = FromUtf8(options.name.empty() ? DefaultName() : options.name);
}

Node::~Node() {
  udp->Close();
  if (fd >= 0) ::close(fd);
}

bool Node::Bind(std::string& error) {
  const uint16_t first = options.port ? options.port : kFirstPort;
  const int attempts = options.port ? 1 : kPortAttempts;
  int lasterror = 0;
  for (int i = 0; i < attempts; ++i) {
    const uint16_t port = static_cast<uint16_t>(first + i);
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
      return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      lasterror = errno;
      ::close(s);
      continue;
    }
    // Bursts of voice and announcements must not be dropped by a small kernel buffer.
    int rcvbuf = 4 * 1024 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    fd = s;
    boundport = port;
    net->me->listeningport = port;
    udp->Open(fd);
    return true;
  }
  if (options.port)
    error = "cannot listen on UDP port " + std::to_string(options.port) + ": " + std::strerror(lasterror);
  else
    error = "cannot listen on any UDP port from " + std::to_string(kFirstPort) + " to " +
            std::to_string(kFirstPort + kPortAttempts - 1) + ": " + std::strerror(lasterror);
  return false;
}

void Node::Receive() {
  ReadDatagrams(fd, kReadsPerWake, [&](const wxIPV4address& from, const unsigned char* bytes, unsigned n) {
    net->OnDatagram(from, bytes, n);
    return true;
  });
}

void Node::StartAttempt() {
  const wxString host = FromUtf8(options.connecthost);
  if (IsDottedIPv4(host)) {
    JoinAt(options.connecthost);
  } else {
    // A name is looked up again for every attempt: a server's address may change.
    join = Join::Resolving;
    resolver.Start(options.connecthost);
  }
}

void Node::JoinAt(const std::string& dotted) {
  join = Join::Joining;
  if (net->connected) return;  // joined meanwhile through a peer that joined us
  wxIPV4address address;
  SetAddress(address, FromUtf8(dotted), options.connectport);
  // The last resort of a repair of the tree, as a typed address is for the program.
  net->typedaddress = address;
  net->JoinNetwork(address);
  net->NotifyUser(wxS("Notification: Attempting to connect to remote user..."));
}

void Node::KeepJoined(Steady::time_point now) {
  if (join == Join::None || join == Join::Stopped) return;
  if (reports.outofdate) {
    join = Join::Stopped;
    net->NotifyUser(wxS("Error: This node's version is out of date: it tries no more joins."));
    return;
  }
  if (net->connected) {
    if (join != Join::Joined) pausems = kRejoinFirstMs;
    join = Join::Joined;
    return;
  }
  const bool busy = !net->pendingjoins.empty() || net->repairing;
  if ((join == Join::Joining || join == Join::Joined) && !busy) {
    // The attempt is over without a link (or the network we were in fell apart).
    join = Join::Waiting;
    retryat = now + std::chrono::milliseconds(pausems);
    net->NotifyUser(wxS("Notification: Trying to join through ") + FromUtf8(options.connecthost) + wxS(":") +
                    Num(options.connectport) + wxS(" again in ") + Num(pausems / 1000) + wxS(" s."));
    pausems = pausems >= kRejoinLongestMs / 2 ? kRejoinLongestMs : pausems * 2;
  }
  if (join == Join::Waiting && now >= retryat) StartAttempt();
}

void Node::KeepRoom() {
  if (options.room.empty()) return;
  if (keptroom) {
    for (RoomSide* side : net->currentrooms)
      if (side->RoomId() == keptroom && !side->Left()) return;
    if (net->joiningroom && net->joiningroom->RoomId() == keptroom) return;  // rejoining it
    keptroom = 0;
    net->NotifyUser(wxS("Notification: The node is no longer in its room; it makes the room again."));
  }
  // A room is published at an address where joins reach its owner: ours once a peer
  // reached us from outside, else, once our own join went through, our parent's. (A
  // parent we have only because our first joiner became it is no address to publish.)
  if (net->me->noconfig && !(net->connected && net->me->daddy)) return;
  auto room = std::make_shared<Room>();
  room->name = FromUtf8(options.room);
  net->NotifyUser(wxS("Notification: Attempting to create a room..."));
  if (!net->MakeRoom(room.get())) return;
  net->rooms.AddRoom(room);
  net->NotifyUser(wxString::Format(wxS("Notification: Room created. (ID:%u)"), unsigned(room->id)));
  RoomSide* side = net->NewRoomSide(room);
  net->currentrooms.push_back(side);
  side->Joined();
  keptroom = room->id;
}

int Node::NextWake(Steady::time_point now) const {
  auto until = nexttick;
  if (join == Join::Waiting && retryat < until) until = retryat;
  if (until <= now) return 0;
  // Rounded up: a wake a little early would only poll again.
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1;
}

int Node::Run(int stopfd) {
  net->NotifyUser(wxS("Notification: Listening on UDP port ") + Num(boundport) + wxS(" as ") + net->me->name +
                  wxS("."));
  nexttick = Steady::now() + std::chrono::milliseconds(kHousekeepingMs);
  if (!options.connecthost.empty()) StartAttempt();
  KeepJoined(Steady::now());
  int status = 0;
  for (;;) {
    pollfd fds[3] = {{stopfd, POLLIN, 0}, {fd, POLLIN, 0}, {resolver.Fd(), POLLIN, 0}};
    const int ready = ::poll(fds, resolver.Fd() >= 0 ? 3 : 2, NextWake(Steady::now()));
    if (ready < 0 && errno != EINTR) {
      net->NotifyUser(wxS("Error: The node's event loop failed: ") + wxString::FromUTF8(std::strerror(errno)));
      status = 1;
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) break;
    if (ready > 0 && fds[1].revents) Receive();
    std::string dotted;
    if (ready > 0 && fds[2].revents && resolver.Take(dotted) && join == Join::Resolving) {
      if (dotted.empty()) {
        net->NotifyUser(wxS("Error: Cannot find the host ") + FromUtf8(options.connecthost) + wxS("."));
        join = Join::Joining;  // over at once: the next attempt is planned below
      } else {
        JoinAt(dotted);
      }
    }
    const auto now = Steady::now();
    if (now >= nexttick) {
      net->Tick();
      nexttick += std::chrono::milliseconds(kHousekeepingMs);
      if (nexttick <= now) nexttick = now + std::chrono::milliseconds(kHousekeepingMs);
    }
    KeepJoined(now);
    KeepRoom();
  }
  // As closing the program: every room first, then every direct peer. The goodbyes
  // leave with the calls that send them; nothing sent to us afterwards is read.
  net->Leave();
  udp->Close();
  return status;
}
