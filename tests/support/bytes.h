// Byte strings for wire tests: hex in, hex out, and little builders.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

class User;

// "0a 00 ff" -> bytes (spaces ignored).
std::string Hex(const std::string& text);
// bytes -> "0a 00 ff".
std::string ToHex(const std::string& bytes);
std::string U16(uint16_t v);
std::string U32(uint32_t v);
// A string as the wire writes it: 16-bit count of UTF-16 units, then the units (ASCII here).
std::string WStr(const std::string& ascii);
// One head byte (use the head names of net/wire.h and room/wire.h, never raw hex).
inline std::string Head(unsigned char head) { return std::string(1, static_cast<char>(head)); }
// A user record as the wire carries it.
std::string UserRecord(uint32_t id, uint16_t port, const std::string& name, const std::string& host,
                       bool noconfig = false);
// The user record that Packet writes for `user`.
std::string RecordOf(User& user);
// A user record with a dotted host on loopback.
std::string Rec(uint32_t id, uint16_t port, const std::string& name, const std::string& host = "127.0.0.1",
                bool noconfig = false);
// A room record as the wire carries it.
std::string RoomRecord(uint32_t id, uint32_t owner, const std::string& name, const std::string& host, uint16_t port);
// The 16-bit little-endian number at byte `at` of `bytes` (0 past the end).
uint16_t Le16At(const std::string& bytes, size_t at);
// The head byte of a datagram (after its session number); -1 when it has none.
int HeadOf(const std::string& datagram);

// Reads what the writers above write, front to back. A read past the end returns 0
// (or "") and makes Ok() false for good.
class ByteReader {
 public:
  explicit ByteReader(std::string bytes) : bytes_(std::move(bytes)) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  std::string WStr();  // code units below 256 only, as the tests write them
  bool Ok() const { return ok_; }
  size_t Left() const { return bytes_.size() - at_; }

 private:
  bool Take(size_t n);
  std::string bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// A reader at the first field of a received datagram (past the session number and the head).
ByteReader Fields(const std::string& datagram);
