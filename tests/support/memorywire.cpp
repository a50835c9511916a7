// The recording transport, the peers that read it and the engine that uses it.
#include "support/memorywire.h"

#include <wx/init.h>

#include "audio/speexframe.h"

namespace {
// The base toolkit's addresses need its socket layer, which wants an application
// object: a console one does, with no display and no event loop.
struct BaseToolkit {
  BaseToolkit() { wxInitialize(); }
  ~BaseToolkit() { wxUninitialize(); }
} basetoolkit;
}  // namespace

namespace memorywire {

void RecordingTransport::Send(const parlivox::Endpoint& to, const unsigned char* datagram, unsigned n) {
  sent[{to.ip, to.port}].emplace_back(reinterpret_cast<const char*>(datagram), n);
  ++total;
}

std::deque<std::string> RecordingTransport::Take(const parlivox::Endpoint& to) {
  std::deque<std::string> got;
  auto it = sent.find({to.ip, to.port});
  if (it != sent.end()) got.swap(it->second);
  return got;
}

wxIPV4address FakePeer::Address() const {
  wxIPV4address a;
  a.Hostname(wxS("127.0.0.1"));
  a.Service(port);
  return a;
}

void FakePeer::Fill() {
  for (std::string& d : transport->Take(At())) waiting.push_back(std::move(d));
}

std::deque<std::string> FakePeer::Drain() {
  Fill();
  std::deque<std::string> got;
  got.swap(waiting);
  return got;
}

bool FakePeer::Recv(std::string& got) {
  Fill();
  if (waiting.empty()) return false;
  got = std::move(waiting.front());
  waiting.pop_front();
  return true;
}

bool FakePeer::RecvHead(unsigned char head, std::string& got) {
  while (Recv(got))
    if (got.size() > 2 && static_cast<unsigned char>(got[2]) == head) return true;
  return false;
}

void Seen::OnVoice(RoomSide& room, uint32_t speaker, const SpeexFrame& frame) {
  voices.push_back(Voice{&room, speaker,
                         std::string(reinterpret_cast<const char*>(frame.speexBytes), frame.speexBytesLength)});
}

TestNetwork::TestNetwork(std::shared_ptr<RecordingTransport> recording, ManualClock& clock, uint32_t seed)
    : Network(recording, clock, seeded), wire(std::move(recording)), seeded(seed) {
  DrawSessionNumbersFromSeams();  // the seed fixes the run
  SetObserver(&seen);
}

// The rooms go with the engine; they must not report to the part of it already gone.
TestNetwork::~TestNetwork() { SetObserver(nullptr); }

void TestNetwork::Deliver(const FakePeer& from, uint16_t session, const std::string& message) {
  std::string datagram;
  datagram += static_cast<char>(session & 0xFF);
  datagram += static_cast<char>(session >> 8);
  datagram += message;
  OnDatagram(from.Address(), reinterpret_cast<const unsigned char*>(datagram.data()),
             static_cast<unsigned>(datagram.size()));
}

}  // namespace memorywire
