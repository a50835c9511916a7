// Sending through the transport seam: the datagrams a packet makes for its peers (a
// recording transport), and the real UDP transport's bytes on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "net/packet.h"
#include "net/seams.h"
#include "net/user.h"
#include "net/wire.h"
#include "room/wire.h"
#include "support/bytes.h"
#include "support/loopback.h"

namespace {

using parlivox::Endpoint;

struct Recorder : parlivox::Transport {
  struct Sent {
    Endpoint to;
    std::string bytes;
  };
  std::vector<Sent> sent;
  int calls = 0;
  void Send(const Endpoint& to, const unsigned char* datagram, unsigned n) override {
    ++calls;
    sent.push_back({to, std::string(reinterpret_cast<const char*>(datagram), n)});
  }
};

UserPtr Peer(const char* ip, uint16_t port, uint16_t session) {
  auto u = std::make_shared<User>();
  SetAddress(u->addr, wxString::FromAscii(ip), port);
  u->session = session;
  return u;
}

TEST(TransportSeam, APacketGoesToEachPeerOnItsOwnSessionNumberInListOrder) {
  std::list<UserPtr> peers;
  // Ten peers: more than one batch of the real transport. The fourth has no usable
  // address (a host name from the network is never looked up) and the sixth is the
  // one the message came from.
  for (int i = 0; i < 10; ++i) peers.push_back(Peer(i == 3 ? "some.host" : "127.0.0.1", 4000 + i, 0x100 + i));
  const User* from = std::next(peers.begin(), 5)->get();
  Recorder net;
  Packet p = wire::Compose(P_ROOM_REMOVED, wire::Id{0x01020304});
  p.SendToAll(net, peers, from);
  ASSERT_EQ(net.sent.size(), 8u);
  std::vector<uint16_t> ports;
  for (const auto& s : net.sent) {
    ports.push_back(s.to.port);
    EXPECT_EQ(s.to.ip, 0x7F000001u);
    EXPECT_EQ(ToHex(s.bytes.substr(2)), ToHex(Head(P_ROOM_REMOVED) + U32(0x01020304)));
    EXPECT_EQ(Le16At(s.bytes, 0), 0x100 + (s.to.port - 4000));
  }
  EXPECT_EQ(ports, (std::vector<uint16_t>{4000, 4001, 4002, 4004, 4006, 4007, 4008, 4009}));

  // One peer: the same bytes; a bad packet and an unresolved peer get nothing.
  net.sent.clear();
  p.Send(net, *peers.front());
  ASSERT_EQ(net.sent.size(), 1u);
  EXPECT_EQ(ToHex(net.sent[0].bytes), ToHex(U16(0x100) + Head(P_ROOM_REMOVED) + U32(0x01020304)));
  p.Send(net, **std::next(peers.begin(), 3));
  Packet bad = wire::Compose(P_TEXT, wire::Text{wxString(wxUniChar('x'), 600)});  // past 998 bytes
  ASSERT_FALSE(bad.Ok());
  bad.Send(net, *peers.front());
  bad.SendToAll(net, peers);
  EXPECT_EQ(net.sent.size(), 1u);
}

struct Socket : LoopbackSocket {
  std::string Recv(int ms = 1000) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return "";
    char buf[2048];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
};

TEST(TransportSeam, TheUdpTransportSendsTheExactBytesAndNothingOnceClosed) {
  Socket from, a, b;
  parlivox::UdpTransport net(from.fd);
  const std::string message = Head(P_TEXT) + WStr("Eve: hi");
  std::vector<parlivox::Transport::Target> targets;
  for (int i = 0; i < 9; ++i) targets.push_back({Endpoint{0x7F000001u, i % 2 ? b.port : a.port}, uint16_t(0x0201 + i)});
  targets.push_back({Endpoint{0, a.port}, 0x7777});  // no address: skipped
  net.SendMany(targets.data(), static_cast<unsigned>(targets.size()), message.data(),
               static_cast<unsigned>(message.size()));
  for (int i = 0; i < 9; ++i) {
    Socket& to = i % 2 ? b : a;
    EXPECT_EQ(ToHex(to.Recv()), ToHex(U16(uint16_t(0x0201 + i)) + message)) << i;
  }
  EXPECT_EQ(a.Recv(50), "");
  const std::string whole = U16(9) + message;
  net.Send(Endpoint{0x7F000001u, a.port}, reinterpret_cast<const unsigned char*>(whole.data()),
           static_cast<unsigned>(whole.size()));
  EXPECT_EQ(ToHex(a.Recv()), ToHex(whole));
  net.Close();
  net.Send(Endpoint{0x7F000001u, a.port}, reinterpret_cast<const unsigned char*>(whole.data()),
           static_cast<unsigned>(whole.size()));
  EXPECT_EQ(a.Recv(50), "");
}

}  // namespace
