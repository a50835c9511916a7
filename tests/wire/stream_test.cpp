// The stream framing pair over a real TCP connection on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <wx/socket.h>

#include "net/packet.h"
#include "room/wire.h"
#include "support/bytes.h"
#include "support/pump.h"

namespace {

// Sends length-prefixed frames between two wx sockets on loopback and checks what Packet::Recieve
// makes of whole, oversized and partial input. Connection opens the listener, client and accepted
// socket and destroys them at the end. The sockets do not block, so the event loop is pumped after
// a write before the other end reads.
struct Connection {
  wxSocketServer* server = nullptr;
  wxSocketClient* client = nullptr;
  wxSocketBase* accepted = nullptr;
  Connection() {
    wxIPV4address any;
    any.Hostname("127.0.0.1");
    // Port 0 lets the system pick a free one; GetLocal then tells the client which.
    any.Service(0);
    server = new wxSocketServer(any, wxSOCKET_NOWAIT);
    wxIPV4address bound;
    server->GetLocal(bound);
    client = new wxSocketClient(wxSOCKET_NOWAIT);
    client->Connect(bound, false);
    PumpUntil([&] {
      accepted = server->Accept(false);
      return accepted != nullptr;
    });
    client->WaitOnConnect(2);
    if (accepted) accepted->SetFlags(wxSOCKET_NOWAIT);
  }
  ~Connection() {
    if (accepted) accepted->Destroy();
    client->Destroy();
    server->Destroy();
  }
  void Raw(const std::string& bytes) {
    client->Write(bytes.data(), static_cast<wxUint32>(bytes.size()));
    PumpFor(30);
  }
};

TEST(StreamFraming, WholeFramesOversizedCountsAndPartialArrival) {
  Connection c;
  ASSERT_NE(c.accepted, nullptr);

  Packet out;
  out.WriteHead(P_TEXT);
  out.Write(wxString("hi"));
  out.Send(*c.client);
  PumpFor(30);
  Packet in;
  ASSERT_TRUE(in.Recieve(*c.accepted));
  // Head 1, string count 2 and two 2-byte characters; the frame's own count is excluded.
  EXPECT_EQ(in.length, 7);
  EXPECT_EQ(in.Read8(), P_TEXT);
  EXPECT_EQ(in.GetString(), "hi");

  c.Raw(U16(1000) + std::string(1000, 'z'));
  Packet full;
  EXPECT_TRUE(full.Recieve(*c.accepted));
  EXPECT_EQ(full.length, 1000);

  // The count alone condemns this frame: only 20 of the promised 1001 bytes are sent.
  c.Raw(U16(1001) + std::string(20, 'z'));
  Packet over;
  EXPECT_FALSE(over.Recieve(*c.accepted));
  Packet nothing;
  EXPECT_FALSE(nothing.Recieve(*c.accepted));  // the pending input was discarded

  c.Raw(U16(5) + "ab");
  Packet part;
  // False here means incomplete, not bad: the same packet succeeds once the remaining three bytes
  // arrive.
  EXPECT_FALSE(part.Recieve(*c.accepted));
  c.Raw("cde");
  ASSERT_TRUE(part.Recieve(*c.accepted));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(part.data), 5), "abcde");
}

}  // namespace
