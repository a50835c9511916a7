// A peer's links, in the peer tree or in a room tree: one list, and a count that never drifts from it.
#pragma once

#include <algorithm>
#include <list>

#include "net/user.h"

// The count travels nowhere; it only decides when this peer is full, so it is
// always taken from the list itself.
inline void SyncDirectPeerCount(User& me) { me.directpeersnum = static_cast<int>(me.directpeers.size()); }

inline bool IsDirectPeer(const User& me, const User* peer) {
  return std::any_of(me.directpeers.begin(), me.directpeers.end(),
                     [peer](const UserPtr& p) { return p.get() == peer; });
}

// A parent goes to the front of the list, a child to the back.
inline void AddDirectPeer(User& me, const UserPtr& peer, bool asparent) {
  if (asparent)
    me.directpeers.push_front(peer);
  else
    me.directpeers.push_back(peer);
  SyncDirectPeerCount(me);
}

// Unlinks exactly this record (not merely the first with its id: two links may
// carry one id, and the survivor must stay reachable); false when it was no link.
inline bool DropDirectPeer(User& me, const User* peer) {
  size_t before = me.directpeers.size();
  me.directpeers.remove_if([peer](const UserPtr& p) { return p.get() == peer; });
  SyncDirectPeerCount(me);
  return me.directpeers.size() != before;
}

inline void ClearDirectPeers(User& me) {
  me.directpeers.clear();
  SyncDirectPeerCount(me);
}

// A detached copy of what a user record carries (and where it points), so that a
// daddy record never aliases a live user.
inline UserPtr RecordCopy(const User& u) {
  auto copy = std::make_shared<User>();
  CopyRecord(*copy, u);
  copy->addr = u.addr;
  return copy;
}
