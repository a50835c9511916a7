// Sessions: one conversation with one remote peer, the handlers bound to them, and the
// table that numbers them.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <random>
#include <vector>
#include <wx/string.h>

#include "net/constants.h"
#include "net/user.h"

#include "net/packet.h"

namespace parlivox {
class Transport;
}
class Session;
class SessionTable;

// Receives the datagrams of the sessions bound to it (room windows).
class SessionHandler {
 public:
  virtual ~SessionHandler() = default;
  virtual void OnPacket(Packet& packet, Session& session);
  std::list<Session*> sessions;  // the live sessions bound here, in binding order
};

class Session {
 public:
  // Null: a peer link of the main window. Otherwise the room window the session is
  // bound to, valid while the session is not ended: a window ends every session bound
  // to it before it is destroyed, and ended sessions are never dispatched, so the
  // pointer is not read after that.
  SessionHandler* handler = nullptr;
  UserPtr user;                       // the remote peer
  parlivox::Transport* transport = nullptr;  // where its goodbye goes out (set when made)
  bool trash = false;                 // ended: its datagrams are dropped
  uint16_t number = 0;                // this side's number for the conversation
  bool roomjoin = false;              // opened to ask for a room join, never a network link
  long long since = 0;                // when the session was made (ms of the local clock)
  bool recordsent = false;            // a room link: this side's P_PEER_RECORD went out on it
  long long nudged = 0;               // a room link: when P_SEEN_ADDRESS last went out on it
  // Room messages that came on a room-join session before its acceptance did (the
  // network may reorder them); handed to the room window once it is bound.
  std::list<Packet> early;
  // Where the peer was reached when the session was set up; datagrams for this
  // session from any other address are dropped.
  wxString peerip;
  uint16_t peerport = 0;
  // Something arrived from the peer's address. Until then a session we opened may
  // learn that address from the peer's first answer (a multi-homed peer, or one
  // reached at an alias, answers from another of its addresses).
  bool heard = false;
  long long heardat = 0;              // when the last datagram from the peer came (ms)

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void SetSessionHandler(SessionHandler* h);
  // Sends P_END_SESSION to the peer, then marks the session ended.
  void End();
  // Marks the session ended without sending anything.
  void Retire();

 private:
  // An ended session leaves its handler's list: its number may later go to a new
  // session, and nothing may still point at this one then.
  void Unbind();
  friend class SessionTable;
  SessionTable* table = nullptr;  // the table that gave its number, told when it ends
};

// Where chance comes from. The session table draws its numbers from one; the program's
// own is seeded from the system's entropy, and a test or a simulation hands the table a
// seeded one so that a run can be repeated.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number drawn evenly from 0 to bound - 1; bound is at least 1.
  virtual uint32_t Below(uint32_t bound) = 0;
};

// The same seed gives the same draws.
class SeededRandom : public RandomSource {
 public:
  explicit SeededRandom(uint64_t seed);
  uint32_t Below(uint32_t bound) override;

 private:
  std::mt19937 generator;
};

// The keystream of the ChaCha20 cipher, keyed from the system's entropy
// (std::random_device). What it draws is seen by peers: a generator whose state can be
// worked out from enough of its outputs (a Mersenne twister can) would let them foresee
// the rest, and a keystream cannot be foreseen without its key. It is also cheap: four
// blocks (64 draws) are made at once, side by side, for about the cost of one.
class EntropyRandom : public RandomSource {
 public:
  EntropyRandom();
  // Keyed as given: the 8 key words, the block counter and the 3 nonce words.
  EntropyRandom(const std::array<uint32_t, 8>& key, uint32_t counter, const std::array<uint32_t, 3>& nonce);
  uint32_t Below(uint32_t bound) override;
  // The next 32 bits of the keystream.
  uint32_t Next();

 private:
  void Refill();
  std::array<uint32_t, 16> input{};  // constants, key, counter, nonce
  std::array<uint32_t, 64> block{};  // the current four keystream blocks
  unsigned used = 64;                // their words already drawn
};

// Every session by this side's number for it. Numbers are drawn at random from the free
// ones, so that no one can guess the number of a conversation he is not part of (an
// answer to a request of ours may come from an address we did not ask; the number is
// what vouches for it). Number 0 is the main window's public entry and never a
// session's. Numbers never given out go first; once all 65,535 have been, the numbers
// of ended sessions are given again: those that had ended when the last such round
// began are all used up, at random, before any that ended since, so that a late
// datagram of an old conversation is unlikely to meet a new one on its number. A live
// session's number is never given.
// A number, once given, always names a session here: the live one, or the ended one
// until its number is given again.
// Numbers are drawn a few Open() calls ahead and their places in the table fetched
// towards the cache meanwhile: a number drawn at random lands anywhere in a large table,
// and the wait for its place would otherwise cost more than the draw itself.
class SessionTable {
 public:
  explicit SessionTable(std::unique_ptr<RandomSource> source = std::make_unique<EntropyRandom>());
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  // The numbers drawn ahead are given back: the next ones come from `source`.
  void SetRandomSource(std::unique_ptr<RandomSource> source);
  // The session under `number`, live or ended; null for 0 and for a number not given.
  Session* Find(unsigned number) const;
  // A new, empty session under a free number (set in its `number`), or null when all
  // 65,535 numbers are live. A session that had the number before is destroyed.
  Session* Open();
  // The sessions held, live or ended.
  size_t Count() const { return count; }
  // Calls `f(Session&)` for every session held, in the order of their numbers.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& page : pages)
      if (page)
        for (const auto& s : *page)
          if (s) f(*s);
  }

 private:
  static constexpr unsigned kNumbers = parlivox::kMaxSessions - 1;  // 1 to 65535
  friend class Session;
  void Ended(uint16_t number) { later.push_back(number); }
  // Where a drawn number came from, so that it can be given back.
  enum class From { Nowhere, Range, List, Ended };
  uint16_t Draw(From& from);
  uint16_t DrawFresh(From& from);
  uint16_t DrawEnded();
  // Draws numbers ahead, up to kAhead, and starts fetching their places in the table.
  void DrawAhead();
  // Gives the numbers drawn ahead back, as if they had never been drawn.
  void GiveBack();
  bool Given(unsigned n) const { return given[n / 64] >> (n % 64) & 1; }

  // Pages of 256 numbers, made when a number on them is first given: a peer with a
  // few sessions keeps a few pages, not the whole range.
  using Page = std::array<std::unique_ptr<Session>, 256>;
  std::array<std::unique_ptr<Page>, parlivox::kMaxSessions / 256> pages;
  std::unique_ptr<RandomSource> random;
  std::vector<uint64_t> given = std::vector<uint64_t>(parlivox::kMaxSessions / 64);  // a bit per number given
  unsigned fresh = kNumbers;        // numbers never given
  // While more than half the numbers were never given, a draw from the whole range
  // lands on one of them within two tries on average; after that they are listed and
  // drawn from the list.
  std::vector<uint16_t> freshlist;
  std::vector<uint16_t> ended;      // ended sessions' numbers, to be given again in this round
  std::vector<uint16_t> later;      // and those that ended since it began
  size_t count = 0;
  // Numbers drawn ahead, the next first, and where each came from.
  static constexpr unsigned kAhead = 8;
  struct Ahead {
    uint16_t number;
    From from;
  };
  std::array<Ahead, kAhead> ahead{};
  unsigned aheadnext = 0, aheadcount = 0;
};
