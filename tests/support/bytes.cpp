// Byte-string helpers for wire tests.
#include "support/bytes.h"

#include <cstdio>

#include "net/packet.h"
#include "net/user.h"

// Builds and takes apart the byte strings that wire tests compare. The writers put numbers low
// byte first and stack up from U16 through U32 and WStr to whole user and room records, so the
// field order of a record is fixed here. ByteReader walks the same layout forward with one cursor,
// and its reads all pass through Take; once Take has refused, the reader stays failed.
std::string Hex(const std::string& text) {
  std::string out;
  // -1 means no digit is pending. Skipped characters leave it alone, so "0 a" still gives 0x0a,
  // and a last unpaired digit adds nothing.
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(bytes[i]));
    if (i) out.push_back(' ');
    out += buf;
  }
  return out;
}

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }

std::string WStr(const std::string& ascii) {
  std::string out = U16(static_cast<uint16_t>(ascii.size()));
  for (char c : ascii) out += U16(static_cast<unsigned char>(c));
  return out;
}

std::string UserRecord(uint32_t id, uint16_t port, const std::string& name, const std::string& host, bool noconfig) {
  return U32(id) + U16(port) + WStr(name) + WStr(host) + std::string(1, noconfig ? '\1' : '\0');
}

bool ByteReader::Take(size_t n) {
  // Comparing n with what is left avoids a sum that could wrap; a refused read leaves the cursor
  // in place.
  if (!ok_ || n > Left()) {
    ok_ = false;
    return false;
  }
  at_ += n;
  return true;
}

uint8_t ByteReader::U8() { return Take(1) ? static_cast<uint8_t>(bytes_[at_ - 1]) : 0; }

uint16_t ByteReader::U16() {
  if (!Take(2)) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes_[at_ - 2]) |
                               static_cast<unsigned char>(bytes_[at_ - 1]) << 8);
}

uint32_t ByteReader::U32() {
  // Read in its own statement because the operands of | have no fixed order, and the low half
  // comes first on the wire.
  uint32_t low = U16();
  return low | static_cast<uint32_t>(U16()) << 16;
}

std::string ByteReader::WStr() {
  uint16_t n = U16();
  std::string out;
  // Stops at the first failed read, so a large count on a short datagram ends early and the
  // partial text is dropped.
  for (uint16_t i = 0; i < n && ok_; ++i) out.push_back(static_cast<char>(U16()));
  return ok_ ? out : std::string();
}

ByteReader Fields(const std::string& datagram) {
  ByteReader reader(datagram);
  reader.U16();
  reader.U8();
  return reader;
}

std::string RoomRecord(uint32_t id, uint32_t owner, const std::string& name, const std::string& host, uint16_t port) {
  return U32(id) + U32(owner) + WStr(name) + WStr(host) + U16(port);
}

int HeadOf(const std::string& datagram) { return datagram.size() < 3 ? -1 : static_cast<unsigned char>(datagram[2]); }

uint16_t Le16At(const std::string& d, size_t at) {
  if (d.size() < at + 2) return 0;
  return static_cast<uint16_t>(static_cast<unsigned char>(d[at]) | (static_cast<unsigned char>(d[at + 1]) << 8));
}

std::string RecordOf(User& user) {
  Packet p;
  p.Write(user);
  return std::string(reinterpret_cast<const char*>(p.data), p.Size());
}

std::string Rec(uint32_t id, uint16_t port, const std::string& name, const std::string& host, bool noconfig) {
  return UserRecord(id, port, name, host, noconfig);
}
