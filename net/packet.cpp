// Packet buffer: bounded field encodings, datagram send/receive and stream framing.
#include "net/packet.h"

#include <cstring>
#include <vector>
#include <wx/socket.h>

#include "net/seams.h"
#include "net/user.h"

using parlivox::kDataSize;
using parlivox::kMaxDatagram;
using parlivox::kMaxMessage;

// Both pointers start at the data area: writing begins there and nothing is readable yet. Writing
// moves only the cursor, so written bytes become readable after Rewind().
Packet::Packet() : cursor(data), readend(data) {}

// A memberwise copy would leave cursor and readend pointing into the other packet's buffer, so
// copying goes through the assignment, which rebases them.
Packet::Packet(const Packet& other) { *this = other; }

Packet& Packet::operator=(const Packet& other) {
  // Copying a buffer onto itself with memcpy is undefined, hence the early return.
  if (this == &other) return *this;
  length = other.length;
  session = other.session;
  std::memcpy(data, other.data, kDataSize);
  cursor = data + (other.cursor - other.data);
  readend = data + (other.readend - other.data);
  bad = other.bad;
  return *this;
}

void Packet::Write(const void* buffer, unsigned nbytes) {
  // Compares with the room left instead of adding, so a huge nbytes cannot wrap round the limit.
  if (bad || nbytes > kMaxMessage - Size()) {
    bad = true;
    return;
  }
  if (nbytes) std::memcpy(cursor, buffer, nbytes);
  cursor += nbytes;
}

void Packet::Read(void* buffer, unsigned nbytes) {
  if (bad || nbytes > Remaining()) {
    bad = true;
    // A refused read yields zeros, so callers such as Read8() return 0 and not stack garbage.
    std::memset(buffer, 0, nbytes);
    return;
  }
  if (nbytes) std::memcpy(buffer, cursor, nbytes);
  cursor += nbytes;
}

void Packet::WriteHead(unsigned char head) { Write(&head, 1); }

void Packet::Write8(uint8_t v) { Write(&v, 1); }

// Low byte first whatever the host's byte order: 0x1234 travels as 34 12.
void Packet::Write16(uint16_t v) {
  unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
  Write(b, 2);
}

void Packet::Write32(uint32_t v) {
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  Write(b, 4);
}

uint8_t Packet::Read8() {
  uint8_t v;
  Read(&v, 1);
  return v;
}

uint16_t Packet::Read16() {
  unsigned char b[2];
  Read(b, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t Packet::Read32() {
  unsigned char b[4];
  Read(b, 4);
  // Widened before shifting: a plain byte promotes to int, and 0x80 or more shifted by 24 would
  // run into its sign bit.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Strings travel as UTF-16LE code units; wxString holds UTF-32 here, so characters
// outside the BMP become surrogate pairs on the way out and are joined on the way in.
void Packet::Write(const wxString& string) {
  // The units are gathered first because the count sent ahead of them is in code units, not
  // characters: U+1F600 becomes D83D DE00 and counts as two.
  std::vector<uint16_t> units;
  units.reserve(string.length());
  for (wxString::const_iterator it = string.begin(); it != string.end(); ++it) {
    uint32_t c = static_cast<uint32_t>((*it).GetValue());
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  // A larger count would read back as negative in GetString(), or be cut to 16 bits.
  if (units.size() > 0x7FFF) {
    bad = true;
    return;
  }
  Write16(static_cast<uint16_t>(units.size()));
  // A string too long for the message fails partway through; the bytes already written do no harm,
  // since a bad packet is not sent.
  for (uint16_t u : units) Write16(u);
}

wxString Packet::GetString() {
  int16_t count = static_cast<int16_t>(Read16());
  // Checked before reserving, so a false count cannot cause a large allocation: a count of 5 needs
  // 10 bytes still unread.
  if (bad || count < 0 || static_cast<unsigned>(count) * 2 > Remaining()) {
    bad = true;
    return wxString();
  }
  wxString out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    uint32_t u = Read16();
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      // Peeks without consuming, so a high surrogate with no low one after it is kept as it is and
      // the next unit is read in its own turn. The count check above guarantees these two bytes.
      uint16_t next = static_cast<uint16_t>(cursor[0] | (cursor[1] << 8));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        Read16();
        ++i;
        u = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
      }
    }
    out.append(1, wxUniChar(u));
  }
  return out;
}

void Packet::Write(const User& user) {
  Write32(user.id);
  Write16(user.listeningport);
  Write(user.name);
  Write(user.host);
  Write8(user.noconfig ? 1 : 0);
}

// The record is read whole before any field of `user` changes, so a short record
// leaves the user as it was.
void Packet::Read(User& user) {
  uint32_t id = Read32();
  uint16_t port = Read16();
  wxString name = GetString();
  wxString host = GetString();
  uint8_t noconfig = Read8();
  if (bad) return;
  user.id = id;
  user.listeningport = port;
  user.name = name;
  user.host = host;
  user.noconfig = noconfig != 0;
  SetAddress(user.addr, host, port);
}

std::string Packet::Datagram(uint16_t number) const {
  std::string out;
  out.push_back(static_cast<char>(number & 0xFF));
  out.push_back(static_cast<char>(number >> 8));
  out.append(reinterpret_cast<const char*>(data), Size());
  return out;
}

void Packet::Send(parlivox::Transport& net, const User& user) {
  if (bad) return;
  session = user.session;
  SendMessage(net, user, data, Size());
}

void Packet::SendMessage(parlivox::Transport& net, const User& user, const void* message, unsigned n) {
  // These bytes did not pass through Write(), so the size limit is applied here.
  if (n > kMaxMessage) return;
  const parlivox::Endpoint to = parlivox::EndpointOf(user.addr);
  if (!to.Ok()) return;  // unresolved: never send to "any address"
  net.SendMessage(parlivox::Transport::Target{to, user.session}, message, n);
}

void Packet::SendMessageToAll(parlivox::Transport& net, const std::list<std::shared_ptr<User>>& users,
                              const User* except, const void* message, unsigned n) {
  if (n > kMaxMessage) return;
  constexpr unsigned kBatch = 8;
  parlivox::Transport::Target targets[kBatch];
  unsigned count = 0;
  for (const auto& u : users) {
    // Skipped users take no slot in the batch; 20 recipients go out as 8, 8 and 4.
    if (u.get() == except) continue;
    const parlivox::Endpoint to = parlivox::EndpointOf(u->addr);
    if (!to.Ok()) continue;
    targets[count++] = parlivox::Transport::Target{to, u->session};
    if (count == kBatch) {
      net.SendMany(targets, count, message, n);
      count = 0;
    }
  }
  if (count) net.SendMany(targets, count, message, n);
}

void Packet::SendToAll(parlivox::Transport& net, const std::list<std::shared_ptr<User>>& users, const User* except) {
  if (bad) return;
  SendMessageToAll(net, users, except, data, Size());
}

unsigned Packet::RecieveFrom(wxDatagramSocket& sock, wxIPV4address& addr) {
  unsigned char buffer[kMaxDatagram + 1];
  sock.RecvFrom(addr, buffer, sizeof buffer);
  unsigned n = sock.LastCount();
  if (n > kMaxDatagram) {
    // Nothing is loaded here or for fewer than 2 bytes: session and data keep their earlier
    // contents, so callers must check the returned size first.
    length = static_cast<uint16_t>(n);
    return n;
  }
  if (n >= 2) {
    Load(buffer, n);
  } else {
    length = static_cast<uint16_t>(n);
  }
  return n;
}

void Packet::SendTo(wxDatagramSocket& sock, wxIPV4address& addr) {
  if (bad) return;
  sock.SendTo(addr, data, Size());
}

bool Packet::Load(const void* bytes, unsigned n) {
  // Reset before the size check, so a refused datagram leaves nothing readable from the previous
  // one.
  cursor = data;
  readend = data;
  bad = false;
  length = static_cast<uint16_t>(n);
  if (n < 2 || n > kMaxDatagram) return false;
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  // Bytes 07 01 03 give session 263 and a one-byte message.
  session = static_cast<uint16_t>(b[0] | (b[1] << 8));
  std::memcpy(data, b + 2, n - 2);
  readend = data + (n - 2);
  return true;
}

void Packet::Rewind() {
  // Must come before the cursor moves back, or the readable range would be empty.
  readend = cursor;
  cursor = data;
}

void Packet::Send(wxSocketBase& sock) {
  if (bad) return;
  length = static_cast<uint16_t>(Size());
  unsigned char count[2] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)};
  sock.Write(count, 2);
  sock.Write(data, length);
}

bool Packet::Recieve(wxSocketBase& sock) {
  unsigned char count[2];
  sock.Read(count, 2);
  unsigned got = sock.LastCount();
  if (got < 2) {
    // Put back so that the next call starts at the count again.
    if (got) sock.Unread(count, got);
    return false;
  }
  unsigned n = count[0] | (count[1] << 8);
  if (n > kDataSize) {
    sock.Discard();
    return false;
  }
  // The frame is gathered outside the packet, so an incomplete one leaves the packet unchanged. If
  // 4 of 10 body bytes have come, 6 bytes go back, count included.
  unsigned char frame[2 + kDataSize];
  frame[0] = count[0];
  frame[1] = count[1];
  sock.Read(frame + 2, n);
  unsigned body = n ? sock.LastCount() : 0;
  if (body != n) {
    sock.Unread(frame, 2 + body);
    return false;
  }
  length = static_cast<uint16_t>(n);
  std::memcpy(data, frame + 2, n);
  cursor = data;
  readend = data + n;
  bad = false;
  return true;
}
