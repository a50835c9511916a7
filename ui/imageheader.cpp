// Reading an image's size from its header, before anything decodes it.
#include "ui/imageheader.h"

#include <cstdint>

// Whether an image is in a format ads use and unpacks to a modest size. A few
// hundred compressed bytes can claim gigabytes of pixels, so the size is read from
// the header before the toolkit decodes anything.
bool ImageIsModest(const std::string& b, unsigned long maxside) {
  auto u8 = [&](size_t i) -> unsigned long { return i < b.size() ? (unsigned char)b[i] : 0; };
  auto le16 = [&](size_t i) { return u8(i) | u8(i + 1) << 8; };
  auto be16 = [&](size_t i) { return u8(i) << 8 | u8(i + 1); };
  auto le32 = [&](size_t i) { return le16(i) | le16(i + 2) << 16; };
  auto be32 = [&](size_t i) { return be16(i) << 16 | be16(i + 2); };
  auto fits = [maxside](unsigned long w, unsigned long h) {
    return w > 0 && h > 0 && w <= maxside && h <= maxside;
  };
  if (b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) return b.size() >= 24 && fits(be32(16), be32(20));
  if (b.compare(0, 2, "BM") == 0) {
    const long h = long(int32_t(uint32_t(le32(22))));  // negative for top-down rows
    return b.size() >= 26 && fits(le32(18), static_cast<unsigned long>(h < 0 ? -h : h));
  }
  if (b.compare(0, 2, "\xff\xd8") == 0) {
    for (size_t i = 2; i + 9 < b.size();) {
      if (u8(i) != 0xff) return false;
      const unsigned long marker = u8(i + 1);
      if (marker == 0xff) {
        ++i;
        continue;
      }
      if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc)
        return fits(be16(i + 7), be16(i + 5));
      i += 2 + be16(i + 2);
    }
    return false;
  }
  if (b.compare(0, 4, "GIF8") == 0 && b.size() >= 13) {
    // Every frame is unpacked up front to the size of the whole picture.
    const unsigned long screen = le16(6) * le16(8);
    if (!fits(le16(6), le16(8))) return false;
    size_t i = 13;
    if (u8(10) & 0x80) i += 3u << ((u8(10) & 7) + 1);
    auto skipblocks = [&] {
      while (i < b.size() && u8(i) != 0) i += u8(i) + 1;
      ++i;
    };
    unsigned long frames = 0;
    while (i < b.size() && u8(i) != 0x3b) {
      if (u8(i) == 0x21) {
        i += 2;
        skipblocks();
      } else if (u8(i) == 0x2c) {
        if (++frames * screen > 4 * maxside * maxside) return false;
        const unsigned long flags = u8(i + 9);
        i += 10;
        if (flags & 0x80) i += 3u << ((flags & 7) + 1);
        ++i;  // LZW code size
        skipblocks();
      } else {
        return false;
      }
    }
    return frames > 0;
  }
  return false;
}
