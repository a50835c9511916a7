// The one generator a simulated run draws every choice from. A small generator of our
// own (splitmix64), so that a seed gives the same numbers with any library and build;
// the standard distributions are not used for the same reason.
#pragma once

#include <cstdint>

#include "net/seams.h"

namespace sim {

class Generator : public parlivox::Random {
 public:
  explicit Generator(uint64_t seed) : state(seed) {}
  uint32_t Next() override { return static_cast<uint32_t>(Next64() >> 32); }
  uint64_t Next64() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // True with probability pct / 100.
  bool Percent(double pct) { return pct > 0 && static_cast<double>(Next64() >> 11) * 0x1.0p-53 * 100.0 < pct; }
  // A whole number from lo to hi, both included (lo <= hi).
  long long Between(long long lo, long long hi) {
    return lo + static_cast<long long>(Next64() % static_cast<uint64_t>(hi - lo + 1));
  }

 private:
  uint64_t state;
};

// FNV-1a, 64 bits: the hash of every event of a run, in order.
class TraceHash {
 public:
  void Add(const void* bytes, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001B3ull;
    }
  }
  void Add64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    Add(b, 8);
  }
  uint64_t Value() const { return h; }

 private:
  uint64_t h = 0xCBF29CE484222325ull;
};

}  // namespace sim
