// Real peers driven as a user drives them.
#include "support/scenariopeer.h"

#include <algorithm>


// Drives one real peer through its windows by control name, as a user would. Start launches it and
// sets its user name; the other methods then act on that same process through `p`. The Press
// methods only trigger an action, while Connect and JoinRoom add a wait for its visible effect, a
// log line or a window. MakeRoom and ListsExactly hand over to the free functions that work on a
// DrivenPeer.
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
  // Taken before the press, so that only an acceptance logged afterwards ends the wait.
  int before = p->CountLog("Notification: Direct peer request accepted.");
  PressConnect(host, port);
  return DrivenPeer::WaitFor(
      [&] { return p->CountLog("Notification: Direct peer request accepted.") > before; }, timeout_ms);
}

// The leading :: is needed: a plain MakeRoom would find this member, which takes no peer.
bool ScenarioPeer::MakeRoom(const std::string& room) { return ::MakeRoom(*p, room); }

bool ScenarioPeer::PressJoin(const std::string& room, int list_timeout_ms) {
  if (!Contains(p->Windows(), "1Rooms")) p->Click("Parlivox", "WxButton3");
  int index = -1;
  bool listed = DrivenPeer::WaitFor(
      [&] {
        p->Click("Rooms", "UpdateButton");
        auto items = p->Items("Rooms", "listBox");
        auto it = std::find(items.begin(), items.end(), room);
        // Stays -1 until the room is listed, so the position selected below comes from the last
        // poll, the one that found it.
        index = it == items.end() ? -1 : static_cast<int>(it - items.begin());
        return index >= 0;
      },
      list_timeout_ms);
  return listed && p->Select("Rooms", "listBox", index) && p->Click("Rooms", "JoinRoomButton");
}

bool ScenarioPeer::JoinRoom(const std::string& room, int timeout_ms) {
  // The two waits have separate limits: `timeout_ms` covers only the window, not the time
  // PressJoin spends on the list.
  return PressJoin(room) && DrivenPeer::WaitFor([&] { return HasWindow(room); }, timeout_ms);
}

bool ScenarioPeer::HasWindow(const std::string& title) { return Contains(p->Windows(), "1" + title); }

std::vector<std::string> ScenarioPeer::Members(const std::string& room) { return p->Items(room, "listCtrl"); }

bool ScenarioPeer::ListsExactly(const std::string& room, std::vector<std::string> names) {
  return ::ListsExactly(*p, room, std::move(names));
}

std::string ScenarioPeer::Say(const std::string& room, const std::string& text) {
  p->Set(room, "InText", text);
  p->Enter(room, "InText");
  return name + ": " + text;
}
