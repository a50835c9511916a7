// User and room records, peer lists and the room directory.
#include <gtest/gtest.h>

#include "net/packet.h"
#include "net/room.h"
#include "net/rooms.h"
#include "net/user.h"
#include "net/usergroup.h"
#include "support/bytes.h"

namespace {

// Checks how user and room records are laid out as bytes and read back, and how peer lists and the
// room directory treat ids. A record is written to a Packet, which is then rewound or reloaded and
// read into a second object, so the byte layout and the fields are both tested. MakeUser supplies
// shared records with a chosen id and name, which lets the list test tell two entries with one id
// apart.
UserPtr MakeUser(uint32_t id, const char* name = "u") {
  auto u = std::make_shared<User>();
  u->id = id;
  u->name = name;
  return u;
}

TEST(UserRecord, LayoutAndReadBack) {
  User u;
  u.id = 0x01020304;
  u.listeningport = 3919;
  u.name = "Al";
  u.host = "10.0.0.5";
  u.noconfig = false;
  Packet p;
  p.Write(u);
  // 4 for the id, 2 for the port, 2 + 2*2 for the name, 2 + 2*8 for the host and 1 flag byte make
  // 31.
  EXPECT_EQ(p.Size(), 31u);
  // Skips the two session bytes; then the id low byte first, 3919 as 0x0F4F, the count 2 and 'A'
  // as a 16-bit unit.
  EXPECT_EQ(ToHex(p.Datagram(0).substr(2, 10)), "04 03 02 01 4f 0f 02 00 41 00");

  User back;
  back.session = 77;
  p.Rewind();
  p.Read(back);
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(back.id, u.id);
  EXPECT_EQ(back.listeningport, 3919);
  EXPECT_EQ(back.name, "Al");
  EXPECT_EQ(back.host, "10.0.0.5");
  EXPECT_FALSE(back.noconfig);
  // The session number is not in the record, so reading must keep the receiver's own value.
  EXPECT_EQ(back.session, 77);
  EXPECT_EQ(back.addr.IPAddress(), "10.0.0.5");
  EXPECT_EQ(back.addr.Service(), 3919);
}

TEST(UserRecord, AShortRecordChangesNothing) {
  User u;
  u.name = "Bo";
  u.host = "10.1.1.1";
  Packet p;
  p.Write(u);
  std::string bytes = p.Datagram(0);
  bytes.resize(bytes.size() - 1);  // drop the flag byte
  Packet q;
  q.Load(bytes.data(), static_cast<unsigned>(bytes.size()));
  User target;
  uint32_t before = target.id;
  // The flag comes last, so the other fields are complete when the read fails; none of them may
  // reach the target.
  q.Read(target);
  EXPECT_FALSE(q.Ok());
  EXPECT_EQ(target.id, before);
  EXPECT_EQ(target.name, "Unknown");
}

TEST(UserRecord, HostsAreNeverLookedUp) {
  struct Case {
    const char* host;
    const char* ip;
    bool usable;
  } cases[] = {{"192.168.1.20", "192.168.1.20", true},
               {"localhost", "127.0.0.1", true},
               {"some.name.example", "0.0.0.0", false},
               {"", "0.0.0.0", false}};
  for (const auto& c : cases) {
    wxIPV4address a;
    SetAddress(a, c.host, 4000);
    EXPECT_EQ(a.IPAddress(), c.ip) << c.host;
    EXPECT_EQ(HasAddress(a), c.usable) << c.host;
  }
}

TEST(UserDefaults, AsDocumented) {
  User u;
  EXPECT_EQ(u.name, "Unknown");
  EXPECT_EQ(u.host, "localhost");
  EXPECT_EQ(u.session, 0);
  EXPECT_EQ(u.daddy, nullptr);
  EXPECT_TRUE(u.noconfig);
}

TEST(RoomRecord, RoundTripAndSize) {
  Room r;
  r.id = 11;
  r.userid = 22;
  r.name = "Lobby";
  r.host = "1.2.3.4";
  r.port = 3920;
  Packet p;
  r.Write(p);
  // The 14 are two 4-byte ids, two 2-byte string counts and the 2-byte port; with 24 bytes of text
  // that makes 38.
  EXPECT_EQ(p.Size(), 14u + 2 * (5 + 7));
  p.Rewind();
  Room back(p);
  ASSERT_TRUE(p.Ok());
  EXPECT_EQ(back.id, 11u);
  EXPECT_EQ(back.userid, 22u);
  EXPECT_EQ(back.name, "Lobby");
  EXPECT_EQ(back.host, "1.2.3.4");
  EXPECT_EQ(back.port, 3920);
  EXPECT_TRUE(back.users.empty() && back.directusers.empty());
}

TEST(PeerLists, FirstMatchRulesAndSharedRecords) {
  UserGroup g;
  g.AddUser(MakeUser(1, "a"));
  // A record whose id is already listed is dropped, and the earlier one stays as it was.
  g.AddUser(MakeUser(1, "b"));
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g.front()->name, "a");
  g.RemoveUser(99);
  EXPECT_EQ(g.size(), 1u);

  User me;
  me.directpeers = {MakeUser(5, "first"), MakeUser(5, "second"), MakeUser(6)};
  me.directpeersnum = 3;
  me.RemoveDirectPeer(5);
  ASSERT_EQ(me.directpeers.size(), 2u);
  EXPECT_EQ(me.directpeers.front()->name, "second");
  // The count is a separate field, which removing a peer from the list leaves alone.
  EXPECT_EQ(me.directpeersnum, 3);

  Rooms rooms;
  auto room = std::make_shared<Room>();
  room->id = 9;
  rooms.AddRoom(room);
  std::weak_ptr<Room> watch = room;
  rooms.RemoveRoom(123);
  EXPECT_EQ(rooms.rooms.size(), 1u);
  rooms.RemoveRoom(9);
  EXPECT_TRUE(rooms.rooms.empty());
  EXPECT_FALSE(watch.expired());  // a window holding the record can still read it
  room.reset();
  EXPECT_TRUE(watch.expired());   // and it is freed once nothing points at it
}

}  // namespace
