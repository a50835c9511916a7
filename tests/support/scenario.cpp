// Real peers driven as a user drives them.
#include "support/scenario.h"

#include <algorithm>

#include "support/bytes.h"

namespace {
bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

// The name is typed and applied only once the peer reports ready, but the ScenarioPeer is returned
// either way, so a failed start shows only in later calls.
ScenarioPeer ScenarioPeer::Start(const std::string& name, const std::string& netns) {
  DrivenPeer::Options o;
  o.netns = netns;
  o.env["ALSA_CONFIG_PATH"] = SilentAudioConfig();
  ScenarioPeer peer{name, std::make_unique<DrivenPeer>(o)};
  if (peer->Ready()) {
    peer->Set("Parlivox", "UserNameBox", name);
    peer->Click("Parlivox", "UpdateNameButton");
  }
  return peer;
}

void ScenarioPeer::PressConnect(const std::string& host, int port) {
  p->Set("Parlivox", "WxEdit1", host);
  p->Set("Parlivox", "WxEdit3", std::to_string(port));
  p->Click("Parlivox", "WxButton1");
}

bool ScenarioPeer::Connect(const std::string& host, int port, int timeout_ms) {
  // Counted before the press, so that an acceptance already in the log does not end the wait: with
  // 1 such line there, the wait needs a 2nd.
  int before = p->CountLog("Notification: Direct peer request accepted.");
  PressConnect(host, port);
  return DrivenPeer::WaitFor(
      [&] { return p->CountLog("Notification: Direct peer request accepted.") > before; }, timeout_ms);
}

bool ScenarioPeer::MakeRoom(const std::string& room) {
  p->Click("Parlivox", "WxButton2");
  // A failed step returns at once instead of waiting for a window that cannot come.
  if (!p->Set("Make a Room", "RoomNameBox", room) || !p->Click("Make a Room", "MakeRoomButton")) return false;
  return DrivenPeer::WaitFor([&] { return HasWindow(room); });
}

bool ScenarioPeer::PressJoin(const std::string& room, int list_timeout_ms) {
  // The button is pressed only when the list window is not already among the shown ones, whose
  // titles carry a leading "1".
  if (!Contains(p->Windows(), "1Rooms")) p->Click("Parlivox", "WxButton3");
  int index = -1;
  bool listed = DrivenPeer::WaitFor(
      [&] {
        // Pressed again on every poll, because the room may become known only after an earlier
        // update; the index is worked out afresh from the same reading of the list.
        p->Click("Rooms", "UpdateButton");
        auto items = p->Items("Rooms", "listBox");
        auto it = std::find(items.begin(), items.end(), room);
        index = it == items.end() ? -1 : static_cast<int>(it - items.begin());
        return index >= 0;
      },
      list_timeout_ms);
  return listed && p->Select("Rooms", "listBox", index) && p->Click("Rooms", "JoinRoomButton");
}

bool ScenarioPeer::JoinRoom(const std::string& room, int timeout_ms) {
  return PressJoin(room) && DrivenPeer::WaitFor([&] { return HasWindow(room); }, timeout_ms);
}

bool ScenarioPeer::HasWindow(const std::string& title) { return Contains(p->Windows(), "1" + title); }

std::vector<std::string> ScenarioPeer::Members(const std::string& room) { return p->Items(room, "listCtrl"); }

bool ScenarioPeer::ListsExactly(const std::string& room, std::vector<std::string> names) {
  auto items = Members(room);
  // Sorting both sides makes the order irrelevant while duplicates still count: A, A, B does not
  // equal A, B.
  std::sort(items.begin(), items.end());
  std::sort(names.begin(), names.end());
  return items == names;
}

std::string ScenarioPeer::Say(const std::string& room, const std::string& text) {
  p->Set(room, "InText", text);
  p->Enter(room, "InText");
  // Built here rather than read back from the window, so it says nothing about whether the line
  // arrived.
  return name + ": " + text;
}

std::string UserRecord(uint32_t id, uint16_t port, const std::string& name, const std::string& host, bool noconfig) {
  return U32(id) + U16(port) + WStr(name) + WStr(host) + std::string(1, noconfig ? '\1' : '\0');
}

// The port comes last here, whereas UserRecord puts it right after the id.
std::string RoomRecord(uint32_t id, uint32_t owner, const std::string& name, const std::string& host, uint16_t port) {
  return U32(id) + U32(owner) + WStr(name) + WStr(host) + U16(port);
}

// Reads the low byte first: bytes 34 12 (hex) give 0x1234. Data too short gives 0, which a caller
// cannot tell from a real 0.
uint16_t Le16At(const std::string& d, size_t at) {
  if (d.size() < at + 2) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

// The head is the third byte, after the two of the session number. A shorter datagram gives -1,
// which no head from 0 to 255 can equal.
int HeadOf(const std::string& datagram) {
  return datagram.size() < 3 ? -1 : static_cast<unsigned char>(datagram[2]);
}
