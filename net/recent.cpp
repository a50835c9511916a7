/*
 * Hashes a message to one slot of a fixed table and compares it with what that slot last noted.
 */
#include "net/recent.h"

bool RecentMessages::Seen(const unsigned char* bytes, unsigned n, unsigned link, long long nowms) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  h ^= h >> 29;
  Slot& slot = slots[h % slots.size()];
  // A hit keeps the time and link first noted, so repeats do not lengthen the window.
  if (slot.hash == h && slot.at && nowms - slot.at < window) return slot.link != link;
  slot = Slot{h, nowms, link};
  return false;
}
