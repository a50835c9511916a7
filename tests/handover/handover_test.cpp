// A room outlives its owner, on real peers (one process each): the first son inherits
// and announces the room, the other sons wait and rejoin the heir, the sons of a member
// who did not own the room rejoin at once, and text flows again among those left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

const char kFirstSon[] = "//I am his first son so I inherit the room";
const char kWaiting[] = "//I am not his first son, so I have to wait for the room to be inherited";
const char kRejoinAtOnce[] = "//He did not own the room, so I can just rejoin the room and get a new daddy";
const char kOwner[] = "//I own the room.";


// One peer with its user name, for messages and for the lines it writes.
struct Peer {
  std::string name;
  std::unique_ptr<DrivenPeer> p;
  DrivenPeer* operator->() { return p.get(); }
  operator DrivenPeer&() { return *p; }
};

Peer NamedPeer(const std::string& name) { return Peer{name, StartPeer(name)}; }

void ExpectMembers(std::vector<Peer*> members, const std::string& room) {
  std::vector<std::string> names;
  for (Peer* m : members) names.push_back(m->name);
  for (Peer* m : members)
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return ListsExactly(*m, room, names); }, 15000))
        << m->name << " lists the wrong members; log:\n" << (*m)->Text(room, "OutText");
}

// Each end of a new link sends the other its whole list of links, in which the other
// stands too: one more "P_ADDED_PEER<own name>" line is a member's sign of a new link.
int OwnEntries(Peer& p, const std::string& room) { return p->CountLog("P_ADDED_PEER" + p.name, room); }

// The owner's sons join one after the other, each taken before the next asks, so the
// owner's links stand in this order.
void JoinSons(Peer& owner, std::vector<Peer*> sons, const std::string& room) {
  size_t members = owner->Items(room, "listCtrl").size();
  for (Peer* son : sons) {
    ASSERT_TRUE(JoinRoom(*son, room)) << son->name;
    ++members;
    ASSERT_TRUE(DrivenPeer::WaitFor([&] { return owner->Items(room, "listCtrl").size() == members; }))
        << owner->Text(room, "OutText");
    // The owner's list of links, the son included, has reached the son.
    ASSERT_TRUE(DrivenPeer::WaitFor([&] { return OwnEntries(*son, room) == 1; })) << (*son)->Text(room, "OutText");
  }
}

// `speaker` says `text`; every listener shows the line exactly once.
void ExpectLineReachesEachOnce(Peer& speaker, std::vector<Peer*> listeners, const std::string& room,
                               const std::string& text) {
  const std::string line = speaker.name + ": " + text;
  speaker->Set(room, "InText", text);
  speaker->Enter(room, "InText");
  for (Peer* l : listeners)
    EXPECT_TRUE((*l)->WaitLog(line + "\n", room)) << line << " never reached " << l->name << ":\n"
                                                  << (*l)->Text(room, "OutText");
  DrivenPeer::WaitFor([] { return false; }, 300);  // room for a duplicate to show up
  for (Peer* l : listeners) EXPECT_EQ((*l)->CountLog(line, room), 1) << l->name;
  EXPECT_EQ(speaker->CountLog(line, room), 1);
}

// Rooms came and went, but every program stayed: no main window may have taken a room
// link for a network peer (a joiner is often accepted twice, once after the redirect
// and once after the contact, and the second link is left over), nor met anything it
// calls an error.
void ExpectNetworkUntouched(std::vector<Peer*> peers) {
  for (Peer* x : peers) {
    EXPECT_EQ((*x)->CountLog("Remote user has disconnected..."), 0) << x->name << ":\n" << (*x)->Log();
    EXPECT_EQ((*x)->CountLog("Error:"), 0) << x->name << ":\n" << (*x)->Log();
  }
}

// The owner's three sons (in join order) and a grandson under one of the two younger
// ones. Where a joiner lands when the owner is full is the owner's random pick; a
// grandson that lands under the first son leaves and tries again.
Peer* PlaceGrandson(Peer& grandson, std::vector<Peer*> sons, const std::string& room) {
  for (int attempt = 0; attempt < 6; ++attempt) {
    std::vector<int> before;
    for (Peer* s : sons) before.push_back(OwnEntries(*s, room));
    EXPECT_TRUE(JoinRoom(grandson, room)) << grandson.name;
    Peer* father = nullptr;
    EXPECT_TRUE(DrivenPeer::WaitFor([&] {
      for (size_t i = 0; i < sons.size(); ++i)
        if (OwnEntries(*sons[i], room) > before[i]) father = sons[i];
      return father != nullptr;
    })) << grandson->Log();
    if (!father) return nullptr;
    if (father != sons[0]) return father;
    grandson->Close(room);
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return !Contains((*sons[0])->Items(room, "listCtrl"), grandson.name); }));
  }
  return nullptr;
}

// The owner leaves a room three generations deep: O with sons P, Q, T
// and a grandson G under a younger son. P inherits and every directory follows; the
// younger sons rejoin P with G still below; O itself comes back through P. Then the
// member above G leaves and G, whose father did not own the room, rejoins at once.
TEST(Handover, OwnerLeavesFirstSonInheritsOthersRejoinThenAMiddleMemberLeaves) {
  const std::string room = "Hall";
  Peer o = NamedPeer("Olga"), p = NamedPeer("Paul"), q = NamedPeer("Quin"), t = NamedPeer("Tess"),
       g = NamedPeer("Gus");
  // Olga's first network peer is the only one nobody probes: let that be Quin, so
  // that the heir is reachable and announces the room at its own address.
  for (Peer* x : {&q, &p, &t, &g}) ASSERT_TRUE(Connect(*x, o->Port())) << x->name;

  ASSERT_TRUE(MakeRoom(o, room));
  JoinSons(o, {&p, &q, &t}, room);
  Peer* father = PlaceGrandson(g, {&p, &q, &t}, room);
  ASSERT_NE(father, nullptr) << "the grandson never landed under a younger son";
  Peer* other = father == &q ? &t : &q;  // the younger son without a son
  ExpectMembers({&o, &p, &q, &t, &g}, room);

  std::vector<Peer*> mains = {&o, &q, &t, &g};
  std::vector<int> updates;
  for (Peer* m : mains) updates.push_back((*m)->CountLog("Updating room info"));
  const int fatherLinks = OwnEntries(*father, room), otherLinks = OwnEntries(*other, room);
  const int gJoins = g->CountLog("Notification: Joining room.");

  // The owner leaves the room (its program, and with it the network, stays).
  ASSERT_TRUE(o->Close(room));
  EXPECT_TRUE(p->WaitLog(kFirstSon, room)) << p->Text(room, "OutText");
  EXPECT_TRUE(p->WaitLog("Notification: Making room in configured mode.")) << p->Log();
  for (Peer* s : {father, other})
    EXPECT_TRUE((*s)->WaitLog(kWaiting, room)) << s->name << ":\n" << (*s)->Text(room, "OutText");
  // The announcement reaches every directory, the old owner's included; a room that
  // keeps members is never withdrawn.
  for (size_t i = 0; i < mains.size(); ++i)
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return (*mains[i])->CountLog("Updating room info") == updates[i] + 1; }))
        << mains[i]->name << ":\n" << (*mains[i])->Log();
  EXPECT_EQ(o->CountLog("Removing the room."), 0);

  // The waiting sons rejoin the heir; the grandson keeps its link and is told nothing
  // but that the owner left.
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return OwnEntries(*father, room) > fatherLinks; }, 15000))
      << father->name << ":\n" << (*father)->Text(room, "OutText");
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return OwnEntries(*other, room) > otherLinks; }, 15000))
      << other->name << ":\n" << (*other)->Text(room, "OutText");
  EXPECT_EQ(g->CountLog("Notification: Joining room."), gJoins);
  EXPECT_EQ(g->CountLog("//", room), 0) << g->Text(room, "OutText");
  ExpectMembers({&p, &q, &t, &g}, room);
  ExpectLineReachesEachOnce(g, {&p, &q, &t}, room, "still here after Olga left");
  ExpectLineReachesEachOnce(p, {&q, &t, &g}, room, "the room is mine now");

  // Olga's directory names Paul: her join goes to his address and he takes her himself.
  const int redirects = o->CountLog("Being redirected to...");
  ASSERT_TRUE(JoinRoom(o, room)) << o.name;
  EXPECT_TRUE(o->WaitLog("Attempting to join room: 127.0.0.1" + std::to_string(p->Port()))) << o->Log();
  EXPECT_EQ(o->CountLog("Being redirected to..."), redirects);
  ExpectMembers({&o, &p, &q, &t, &g}, room);
  EXPECT_TRUE(o->WaitLog("P_ADDED_PEEROlga", room));
  ExpectLineReachesEachOnce(o, {&p, &q, &t, &g}, room, "back, as a guest");

  // The member between the new owner and the grandson leaves: the owner keeps its
  // room, the grandson joins the room again at the owner's address straight away.
  const int gLinks = OwnEntries(g, room);
  const int pOwner = p->CountLog(kOwner, room);
  ASSERT_TRUE((*father)->Close(room));
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return p->CountLog(kOwner, room) == pOwner + 1; })) << p->Text(room, "OutText");
  EXPECT_TRUE(g->WaitLog(kRejoinAtOnce, room)) << g->Text(room, "OutText");
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return g->CountLog("Notification: Joining room.") > gJoins; })) << g->Log();
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return OwnEntries(g, room) > gLinks; }, 15000)) << g->Text(room, "OutText");
  EXPECT_FALSE(Contains((*father)->Windows(), "1" + room));
  ExpectMembers({&o, &p, other, &g}, room);
  ExpectLineReachesEachOnce(g, {&p, other, &o}, room, "found a new daddy");
  ExpectLineReachesEachOnce(p, {other, &o, &g}, room, "welcome back");

  ExpectNetworkUntouched({&o, &p, &q, &t, &g});
  for (Peer* x : {&o, &p, &q, &t, &g}) EXPECT_TRUE((*x)->Quit()) << x->name;
}

// The first son left before the owner: the owner told the other sons, so the second
// son is now first and inherits; the third waits and rejoins it. This heir is the one
// peer that nobody can reach unasked, so it announces the room at its daddy's address
// (the old owner's program), and joiners are sent on from there.
TEST(Handover, FirstSonLeftBeforeTheOwnerSoTheSecondInherits) {
  const std::string room = "Den";
  Peer o = NamedPeer("Olga"), p = NamedPeer("Paul"), q = NamedPeer("Quin"), r = NamedPeer("Rita");
  for (Peer* x : {&q, &p, &r}) ASSERT_TRUE(Connect(*x, o->Port())) << x->name;
  ASSERT_TRUE(MakeRoom(o, room));
  JoinSons(o, {&p, &q, &r}, room);
  ExpectMembers({&o, &p, &q, &r}, room);

  ASSERT_TRUE(p->Close(room));
  EXPECT_TRUE(o->WaitLog(kOwner, room)) << o->Text(room, "OutText");
  ExpectMembers({&o, &q, &r}, room);  // the sons heard of it, the dropped link first

  std::vector<Peer*> mains = {&o, &p, &r};
  std::vector<int> updates;
  for (Peer* m : mains) updates.push_back((*m)->CountLog("Updating room info"));
  const int rLinks = OwnEntries(r, room);
  ASSERT_TRUE(o->Close(room));
  EXPECT_TRUE(q->WaitLog(kFirstSon, room)) << q->Text(room, "OutText");
  EXPECT_TRUE(q->WaitLog("Notification: Making room in no configuration mode.")) << q->Log();
  EXPECT_TRUE(r->WaitLog(kWaiting, room)) << r->Text(room, "OutText");
  const std::string toQuin = "Being redirected to...\n127.0.0.1:" + std::to_string(q->Port());
  for (size_t i = 0; i < mains.size(); ++i)
    EXPECT_TRUE(DrivenPeer::WaitFor([&] { return (*mains[i])->CountLog("Updating room info") == updates[i] + 1; }))
        << mains[i]->name << ":\n" << (*mains[i])->Log();
  EXPECT_TRUE(DrivenPeer::WaitFor([&] { return OwnEntries(r, room) > rLinks; }, 15000)) << r->Text(room, "OutText");
  EXPECT_TRUE(r->WaitLog(toQuin)) << r->Log();
  EXPECT_EQ(q->CountLog(kWaiting, room), 0);
  EXPECT_EQ(r->CountLog(kFirstSon, room), 0);
  ExpectMembers({&q, &r}, room);
  ExpectLineReachesEachOnce(r, {&q}, room, "Quin has it");

  // The first son, long gone, finds the room under Quin.
  ASSERT_TRUE(JoinRoom(p, room)) << p.name;
  EXPECT_TRUE(p->WaitLog("Attempting to join room: 127.0.0.1" + std::to_string(o->Port()))) << p->Log();
  EXPECT_TRUE(p->WaitLog(toQuin)) << p->Log();
  ExpectMembers({&p, &q, &r}, room);
  ExpectLineReachesEachOnce(p, {&q, &r}, room, "I am back");
  ExpectLineReachesEachOnce(q, {&p, &r}, room, "welcome");

  ExpectNetworkUntouched({&o, &p, &q, &r});
  for (Peer* x : {&o, &p, &q, &r}) EXPECT_TRUE((*x)->Quit()) << x->name;
}

}  // namespace
