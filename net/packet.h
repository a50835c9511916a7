// One datagram being built or read: session number, 1000-byte data area and a bounded cursor.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <wx/string.h>

#include "net/constants.h"

class User;
namespace parlivox {
class Transport;
}
class wxDatagramSocket;
class wxIPV4address;
class wxSocketBase;

// Reads and writes never pass their limits: a write that would pass the largest
// message (998 bytes) and a read that would pass the received bytes copy nothing
// and set a sticky "bad" mark instead. A handler reads every field of its message,
// then checks Ok() once before it changes any state. A bad packet is never sent.
class Packet {
 public:
  uint16_t length = 0;   // after a receive: datagram size, session number included
  uint16_t session = 0;  // session number of the datagram
  unsigned char data[parlivox::kDataSize];
  unsigned char* cursor;

  Packet();
  Packet(const Packet& other);
  Packet& operator=(const Packet& other);

  void Write(const void* buffer, unsigned nbytes);
  void Read(void* buffer, unsigned nbytes);
  void WriteHead(unsigned char head);
  void Write(const wxString& string);
  wxString GetString();
  void Write(const User& user);
  void Read(User& user);

  void Write8(uint8_t v);
  void Write16(uint16_t v);
  void Write32(uint32_t v);
  uint8_t Read8();
  uint16_t Read16();
  uint32_t Read32();

  // Sends the message to `user`, on its session number, through `net`. A bad packet,
  // and a user whose address is unresolved, get nothing.
  void Send(parlivox::Transport& net, const User& user);
  // Sends to every user of `users` except `except` (by identity), in list order.
  void SendToAll(parlivox::Transport& net, const std::list<std::shared_ptr<User>>& users,
                 const User* except = nullptr);
  // Sends `n` message bytes (head and fields) to `user` on its session number, as they
  // are: what a relay passes on needs no packet of its own.
  static void SendMessage(parlivox::Transport& net, const User& user, const void* message, unsigned n);
  // The same to every user of `users` except `except`, in list order, in as few calls
  // of the transport as it takes.
  static void SendMessageToAll(parlivox::Transport& net, const std::list<std::shared_ptr<User>>& users,
                               const User* except, const void* message, unsigned n);
  // Receives one datagram; returns its size (0 when nothing was waiting). A datagram
  // longer than the largest accepted size yields a size above kMaxDatagram.
  unsigned RecieveFrom(wxDatagramSocket& sock, wxIPV4address& addr);
  void SendTo(wxDatagramSocket& sock, wxIPV4address& addr);

  // Stream framing: a 16-bit count, then the message bytes.
  void Send(wxSocketBase& sock);
  bool Recieve(wxSocketBase& sock);

  // Loads a received datagram (session number first) for reading; false when it is
  // shorter than 2 bytes or longer than kMaxDatagram.
  bool Load(const void* bytes, unsigned n);
  // Makes what was written so far readable from the start (building and reading in tests).
  void Rewind();

  bool Ok() const { return !bad; }
  // Marks the packet bad: a reader found a field it must refuse.
  void Fail() { bad = true; }
  unsigned Size() const { return static_cast<unsigned>(cursor - data); }
  unsigned Remaining() const { return cursor < readend ? static_cast<unsigned>(readend - cursor) : 0; }
  // The wire bytes that Send would put on the network for session number `number`.
  std::string Datagram(uint16_t number) const;

 private:
  unsigned char* readend;  // one past the last readable byte
  bool bad = false;
};
