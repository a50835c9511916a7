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
  long long nudged = 0;               // when this side last asked a silent peer for its record
  // Room messages that came on a room-join session before its acceptance did (the
  // network may reorder them); handed to the room window once it is bound.
  std::list<Packet> early;
  // Where the peer was reached when the session was set up (host order); datagrams for
  // this session from any other address are dropped. Kept as numbers: every datagram
  // is checked against it.
  uint32_t peerip = 0;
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
// blocks (64 words, 128 session numbers) are made at once, side by side, for about the cost of one.
class EntropyRandom final : public RandomSource {
 public:
  EntropyRandom();
  // Keyed as given: the 8 key words, the block counter and the 3 nonce words.
  EntropyRandom(const std::array<uint32_t, 8>& key, uint32_t counter, const std::array<uint32_t, 3>& nonce);
  // A bound up to 65,536 takes 16 bits of the keystream, a larger one 32. Even over
  // 0 .. bound - 1: the high half of a product of the bound with the random bits,
  // rejecting the few low halves that would favour some results.
  uint32_t Below(uint32_t bound) override {
    if (bound <= 0x10000) {
      uint32_t product = Next16() * bound;
      if ((product & 0xFFFF) < bound) {
        const uint32_t threshold = (0x10000 - bound) % bound;
        while ((product & 0xFFFF) < threshold) product = Next16() * bound;
      }
      return product >> 16;
    }
    uint64_t product = uint64_t{Next()} * bound;
    if (static_cast<uint32_t>(product) < bound) {
      const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
      while (static_cast<uint32_t>(product) < threshold) product = uint64_t{Next()} * bound;
    }
    return static_cast<uint32_t>(product >> 32);
  }
  // The next 32 bits of the keystream.
  uint32_t Next() {
    if (used == block.size()) Refill();
    return block[used++];
  }
  // The next 16 bits of the keystream: the low half of a word, then its high half (a
  // session number needs 16 bits: a word gives two).
  uint32_t Next16() {
    if (halfleft) {
      halfleft = false;
      return half;
    }
    const uint32_t word = Next();
    half = word >> 16;
    halfleft = true;
    return word & 0xFFFF;
  }

 private:
  void Refill();
  std::array<uint32_t, 16> input{};  // constants, key, counter, nonce
  std::array<uint32_t, 64> block{};  // the current four keystream blocks
  unsigned used = 64;                // their words already drawn
  uint32_t half = 0;                 // the high half of a word whose low half was drawn
  bool halfleft = false;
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
// The places of the next numbers in the table are fetched towards the cache a few
// Open() calls ahead: a number drawn at random lands anywhere in a large table, and the
// wait for its place would otherwise cost more than the draw itself. Numbers drawn from
// the whole range are drawn that many calls ahead; a shuffled list is read ahead.
// The table owns its sessions' memory: blocks of sessions filled in order, never freed
// before the table goes. A session whose number is given again is destroyed and the new
// one made in its place, so that handing out a number costs no trip to the allocator.
class SessionTable {
 public:
  explicit SessionTable(std::unique_ptr<RandomSource> source = std::make_unique<EntropyRandom>());
  ~SessionTable();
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
        for (Session* s : *page)
          if (s) f(*s);
  }

 private:
  static constexpr unsigned kNumbers = parlivox::kMaxSessions - 1;  // 1 to 65535
  friend class Session;
  void Ended(uint16_t number) { later.push_back(number); }
  uint16_t Draw();
  uint16_t DrawFresh();
  uint16_t DrawEnded();
  // Starts fetching the places in the table of the numbers kAhead calls ahead (drawing
  // them first when they come from the whole range); the ended session that a number
  // half as far ahead holds, to be destroyed when the number is given, is fetched too,
  // its place being in the cache by now.
  void DrawAhead();
  // Gives the numbers drawn ahead back, as if they had never been drawn.
  void GiveBack();
  // Puts `numbers` in an order drawn from the source (every order equally likely).
  void Shuffle(std::vector<uint16_t>& numbers);
  // Only a hint: nothing is read here, so a page not made yet costs nothing.
  void Fetch(uint16_t n) const {
    if (const std::unique_ptr<Page>& page = pages[n / 256]) __builtin_prefetch(&(*page)[n % 256], 1);
  }
  // The next never-given number is drawn from the whole range, not from the list.
  bool FromRange() const { return freshlist.empty() && fresh > kNumbers / 2; }
  bool Given(unsigned n) const { return given[n / 64] >> (n % 64) & 1; }
  // A draw from the source: the system's entropy is called directly, the cost of a
  // number being mostly that of its draw.
  uint32_t Below(uint32_t bound) { return entropy ? entropy->Below(bound) : random->Below(bound); }

  // A new session in the next free place of the last block (a block is made when
  // that one is full).
  Session* Make();

  // Pages of 256 numbers, made when a number on them is first given: a peer with a
  // few sessions keeps a few pages, not the whole range. Each holds its numbers'
  // sessions, which live in `blocks`.
  using Page = std::array<Session*, 256>;
  std::array<std::unique_ptr<Page>, parlivox::kMaxSessions / 256> pages;
  // Where the sessions live: 32 to a block (5 kB), in the order they were first made.
  struct alignas(Session) Place {
    unsigned char bytes[sizeof(Session)];
  };
  static constexpr unsigned kBlock = 32;
  using Block = std::array<Place, kBlock>;
  std::vector<std::unique_ptr<Block>> blocks;
  unsigned blockused = kBlock;  // places taken in the last block
  std::unique_ptr<RandomSource> random;
  EntropyRandom* entropy = nullptr;  // the source, when it is the system's entropy
  // A bit per number given while they were drawn from the whole range.
  std::vector<uint64_t> given = std::vector<uint64_t>(parlivox::kMaxSessions / 64);
  unsigned fresh = kNumbers;        // numbers never given
  // While more than half the numbers were never given, a draw from the whole range
  // lands on one of them within two tries on average; after that they are listed, the
  // list is shuffled, and numbers are given from its end. Every order of the list being
  // equally likely, each number given is a draw from those left, as a draw at each call
  // would be; but the draws are made at once, in a few sweeps of a list in the cache,
  // and a call takes the list's last entry, which is in the cache too, rather than one
  // anywhere in it.
  std::vector<uint16_t> freshlist;
  // Ended sessions' numbers, to be given again in this round: shuffled when the round
  // begins, given from the end.
  std::vector<uint16_t> ended;
  std::vector<uint16_t> later;      // and those that ended since it began
  size_t count = 0;
  // Numbers drawn ahead from the whole range, the next first.
  static constexpr unsigned kAhead = 8;
  std::array<uint16_t, kAhead> ahead{};
  unsigned aheadnext = 0, aheadcount = 0;
};
