// Which messages passed through here lately, by a hash of their bytes.
//
// The room relays every message to all its links but the one it came from, which
// delivers each message once only while the links form a tree. Under churn, members
// rejoining at the same moment can close a circle for a while, and a circle would
// carry every line round and round for ever. A message that comes again within a short
// while on another link is such a copy, and is dropped: a circle then costs one extra
// copy per member, not an endless flood. The same bytes on the same link are the
// sender's own (two equal voice frames of silence, a member word said again) and pass.
#pragma once

#include <array>
#include <cstdint>

class RecentMessages {
 public:
  // The link of messages this side made itself (session numbers have 16 bits): any copy
  // of them that comes back on a link went round a circle.
  static constexpr unsigned kOwnLink = 0x10000;

  explicit RecentMessages(long long windowms) : window(windowms) {}
  // True when the same bytes came within the window on another link than `link`; notes
  // them either way.
  bool Seen(const unsigned char* bytes, unsigned n, unsigned link, long long nowms);

 private:
  struct Slot {
    uint64_t hash = 0;
    long long at = 0;
    unsigned link = 0;
  };
  long long window;
  // A slot taken by another message forgets the older one: at worst a copy goes round
  // once more.
  std::array<Slot, 1024> slots{};
};
