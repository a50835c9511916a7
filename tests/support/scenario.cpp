// The user actions of scenarios, played through a driven peer's windows.
#include "support/scenario.h"

#include <algorithm>

std::unique_ptr<DrivenPeer> StartPeer(const std::string& name, const std::string& netns) {
  DrivenPeer::Options o;
  o.netns = netns;
  o.env["ALSA_CONFIG_PATH"] = SilentAudioConfig();
  auto p = std::make_unique<DrivenPeer>(o);
  EXPECT_TRUE(p->Ready()) << name << " did not start";
  p->Set("Parlivox", "UserNameBox", name);
  p->Click("Parlivox", "UpdateNameButton");
  return p;
}

::testing::AssertionResult Connect(DrivenPeer& p, int port, const std::string& host) {
  if (!p.Set("Parlivox", "WxEdit1", host) || !p.Set("Parlivox", "WxEdit3", std::to_string(port)) ||
      !p.Click("Parlivox", "WxButton1"))
    return ::testing::AssertionFailure() << "could not press Connect";
  if (!p.WaitLog("Notification: Direct peer request accepted."))
    return ::testing::AssertionFailure() << "not accepted by " << host << ":" << port << "; log:\n" << p.Log();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MakeRoom(DrivenPeer& p, const std::string& room) {
  p.Click("Parlivox", "WxButton2");
  if (!p.Set("Make a Room", "RoomNameBox", room) || !p.Click("Make a Room", "MakeRoomButton"))
    return ::testing::AssertionFailure() << "could not use the Make a Room dialog";
  if (!DrivenPeer::WaitFor([&] { return Contains(p.Windows(), "1" + room); }))
    return ::testing::AssertionFailure() << "the window of " << room << " never showed; log:\n" << p.Log();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult JoinRoom(DrivenPeer& p, const std::string& room) {
  if (!Contains(p.Windows(), "1Rooms")) p.Click("Parlivox", "WxButton3");
  int index = -1;
  bool listed = DrivenPeer::WaitFor([&] {
    p.Click("Rooms", "UpdateButton");
    auto items = p.Items("Rooms", "listBox");
    auto it = std::find(items.begin(), items.end(), room);
    index = it == items.end() ? -1 : static_cast<int>(it - items.begin());
    return index >= 0;
  });
  if (!listed) return ::testing::AssertionFailure() << room << " was never listed; log:\n" << p.Log();
  if (!p.Select("Rooms", "listBox", index) || !p.Click("Rooms", "JoinRoomButton"))
    return ::testing::AssertionFailure() << "could not pick " << room << " in the room list";
  if (!DrivenPeer::WaitFor([&] { return Contains(p.Windows(), "1" + room); }, 15000))
    return ::testing::AssertionFailure() << "the window of " << room << " never showed; log:\n" << p.Log();
  return ::testing::AssertionSuccess();
}

bool Contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool ListsExactly(DrivenPeer& p, const std::string& room, std::vector<std::string> names) {
  auto items = p.Items(room, "listCtrl");
  std::sort(items.begin(), items.end());
  std::sort(names.begin(), names.end());
  return items == names;
}
