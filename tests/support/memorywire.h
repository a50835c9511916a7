// A network engine under test with no socket, no toolkit and no real time: what it
// sends is recorded by address, what it receives the test hands in, and its clock
// moves only when the test moves it. Each step is synchronous, so a test never waits.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <wx/socket.h>

#include "engine/network.h"
#include "engine/observer.h"
#include "net/seams.h"

namespace memorywire {

// Milliseconds that pass only when the test says so.
struct ManualClock : parlivox::Clock {
  long long now = 5'000'000;
  long long Now() override { return now; }
};

// Keeps every datagram sent, by the address it went to, in order.
class RecordingTransport : public parlivox::Transport {
 public:
  void Send(const parlivox::Endpoint& to, const unsigned char* datagram, unsigned n) override;
  // What went to `to` since the last look, oldest first.
  std::deque<std::string> Take(const parlivox::Endpoint& to);
  // Every datagram sent so far, to any address.
  size_t Total() const { return total; }

 private:
  std::map<std::pair<uint32_t, uint16_t>, std::deque<std::string>> sent;
  size_t total = 0;
};

// An address on loopback that sees what the engine sends it.
class FakePeer {
 public:
  FakePeer(RecordingTransport& wire, uint16_t port) : transport(&wire), port(port) {}
  uint16_t Port() const { return port; }
  parlivox::Endpoint At() const { return parlivox::Endpoint{0x7F000001u, port}; }
  wxIPV4address Address() const;
  // Everything sent here since the last look.
  std::deque<std::string> Drain();
  // The oldest datagram not yet looked at; false when there is none.
  bool Recv(std::string& got);
  // The oldest datagram with that head (those before it are dropped); false when none.
  bool RecvHead(unsigned char head, std::string& got);

 private:
  void Fill();
  RecordingTransport* transport;
  uint16_t port;
  std::deque<std::string> waiting;
};

// What the engine and its rooms reported (rooms without a view report here too).
struct Seen : Observer {
  std::string mainlog;                            // one line each
  std::vector<std::string> outofdate;
  std::map<const RoomSide*, std::string> roomlog;  // notices and chat lines, one line each
  struct Voice {
    const RoomSide* room;
    uint32_t speaker;
    std::string frame;  // the frame's bytes
  };
  std::vector<Voice> voices;
  std::set<const RoomSide*> joined, closed;
  int directorychanges = 0;

  void OnLog(const wxString& line) override { mainlog += line.utf8_string() + "\n"; }
  void OnOutOfDate(const wxString& text) override { outofdate.push_back(text.utf8_string()); }
  void OnDirectoryChanged() override { ++directorychanges; }
  void OnRoomLog(RoomSide& room, const wxString& line) override { roomlog[&room] += line.utf8_string() + "\n"; }
  void OnChatLine(RoomSide& room, const wxString& line) override { roomlog[&room] += line.utf8_string() + "\n"; }
  void OnRoomJoined(RoomSide& room) override { joined.insert(&room); }
  void OnRoomClosed(RoomSide& room) override { closed.insert(&room); }
  void OnVoice(RoomSide& room, uint32_t speaker, const SpeexFrame& frame) override;
};

// One engine on a recording transport and a manual clock, reporting to `seen`.
class TestNetwork : public Network {
 public:
  TestNetwork(std::shared_ptr<RecordingTransport> wire, ManualClock& clock, uint32_t seed = 1);
  ~TestNetwork() override;
  RecordingTransport& Wire() const { return *wire; }
  // Hands the engine one datagram from `from`: the session number, then the message.
  void Deliver(const FakePeer& from, uint16_t session, const std::string& message);

  Seen seen;

 private:
  std::shared_ptr<RecordingTransport> wire;
  parlivox::SeededRandom seeded;
};

}  // namespace memorywire
