// Session binding and ending, and the session table.
#include "net/session.h"

#include "net/wire.h"

void SessionHandler::OnPacket(Packet&, Session&) {}

void Session::SetSessionHandler(SessionHandler* h) {
  h->sessions.push_back(this);
  handler = h;
}

void Session::End() {
  if (user && transport) wire::Compose(P_END_SESSION).Send(*transport, *user);
  Retire();
}

void Session::Retire() {
  if (!trash && table) table->Ended(number);
  trash = true;
  Unbind();
}

void Session::Unbind() {
  if (handler) handler->sessions.remove(this);
  handler = nullptr;
}

SeededRandom::SeededRandom(uint64_t seed) {
  std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)};
  generator.seed(seq);
}

uint32_t SeededRandom::Below(uint32_t bound) {
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
}

namespace {
std::array<uint32_t, 8> EntropyKey() {
  std::random_device entropy;
  std::array<uint32_t, 8> key;
  for (uint32_t& w : key) w = entropy();
  return key;
}

// Four blocks are worked out side by side, one in each lane of a 128-bit vector: the
// same steps as one block, at about the cost of one.
using Lanes = uint32_t __attribute__((vector_size(16)));

inline Lanes Rotate(const Lanes& v, int n) { return v << n | v >> (32 - n); }

inline void QuarterRound(Lanes* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = Rotate(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = Rotate(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = Rotate(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = Rotate(x[b] ^ x[c], 7);
}
}  // namespace

EntropyRandom::EntropyRandom() : EntropyRandom(EntropyKey(), 0, {0, 0, 0}) {}

EntropyRandom::EntropyRandom(const std::array<uint32_t, 8>& key, uint32_t counter,
                             const std::array<uint32_t, 3>& nonce) {
  input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"
  for (int i = 0; i < 8; ++i) input[4 + i] = key[i];
  input[12] = counter;
  for (int i = 0; i < 3; ++i) input[13 + i] = nonce[i];
}

void EntropyRandom::Refill() {
  Lanes start[16], x[16];
  for (int i = 0; i < 16; ++i) start[i] = Lanes{input[i], input[i], input[i], input[i]};
  // Block counters n, n + 1, n + 2, n + 3; a lane whose counter wrapped carries into
  // the next word, as one block after another would.
  start[12] += Lanes{0, 1, 2, 3};
  start[13] -= reinterpret_cast<Lanes>(start[12] < Lanes{input[12], input[12], input[12], input[12]});
  for (int i = 0; i < 16; ++i) x[i] = start[i];
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    const Lanes out = x[i] + start[i];
    for (int k = 0; k < 4; ++k) block[16 * k + i] = out[k];
  }
  input[12] += 4;
  if (input[12] < 4) ++input[13];  // 2^32 blocks on one nonce word, then the next
  used = 0;
}

uint32_t EntropyRandom::Next() {
  if (used == block.size()) Refill();
  return block[used++];
}

// Even over 0 .. bound - 1: the high half of a 64-bit product, rejecting the few low
// halves that would favour some results.
uint32_t EntropyRandom::Below(uint32_t bound) {
  uint64_t product = uint64_t{Next()} * bound;
  if (static_cast<uint32_t>(product) < bound) {
    const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
    while (static_cast<uint32_t>(product) < threshold) product = uint64_t{Next()} * bound;
  }
  return static_cast<uint32_t>(product >> 32);
}

SessionTable::SessionTable(std::unique_ptr<RandomSource> source) : random(std::move(source)) {}

void SessionTable::SetRandomSource(std::unique_ptr<RandomSource> source) {
  GiveBack();
  random = std::move(source);
}

Session* SessionTable::Find(unsigned number) const {
  if (number == 0 || number >= parlivox::kMaxSessions) return nullptr;
  const std::unique_ptr<Page>& page = pages[number / 256];
  return page ? (*page)[number % 256].get() : nullptr;
}

Session* SessionTable::Open() {
  uint16_t number = 0;
  if (aheadcount) {
    number = ahead[aheadnext].number;
    aheadnext = (aheadnext + 1) % kAhead;
    --aheadcount;
  } else {
    From from = From::Nowhere;
    number = Draw(from);
  }
  if (!number) return nullptr;
  std::unique_ptr<Page>& page = pages[number / 256];
  if (!page) page = std::make_unique<Page>();
  std::unique_ptr<Session>& slot = (*page)[number % 256];
  if (!slot) ++count;
  // An ended session given up here lies anywhere in memory: it is fetched while the new
  // one is made, and destroyed after.
  if (slot) __builtin_prefetch(slot.get(), 1);
  auto made = std::make_unique<Session>();
  slot.swap(made);
  made.reset();
  slot->number = number;
  slot->table = this;
  DrawAhead();
  return slot.get();
}

uint16_t SessionTable::Draw(From& from) {
  if (fresh) return DrawFresh(from);
  const uint16_t number = DrawEnded();
  from = number ? From::Ended : From::Nowhere;
  return number;
}

void SessionTable::DrawAhead() {
  while (aheadcount < kAhead) {
    Ahead& next = ahead[(aheadnext + aheadcount) % kAhead];
    next.number = Draw(next.from);
    if (!next.number) return;
    ++aheadcount;
    // Only a hint: nothing is read here, so a page not made yet costs nothing.
    if (const std::unique_ptr<Page>& page = pages[next.number / 256])
      __builtin_prefetch(&(*page)[next.number % 256], 1);
  }
}

// The newest first, so that each goes back to where it was drawn from.
void SessionTable::GiveBack() {
  for (; aheadcount; --aheadcount) {
    const Ahead& back = ahead[(aheadnext + aheadcount - 1) % kAhead];
    const uint16_t n = back.number;
    if (back.from == From::Ended) {
      ended.push_back(n);
      continue;
    }
    given[n / 64] &= ~(uint64_t{1} << (n % 64));
    ++fresh;
    // While the list of the never given is in use, it holds every one of them.
    if (back.from == From::List || !freshlist.empty()) freshlist.push_back(n);
  }
}

uint16_t SessionTable::DrawFresh(From& from) {
  uint16_t number = 0;
  if (freshlist.empty() && fresh > kNumbers / 2) {
    from = From::Range;
    do number = static_cast<uint16_t>(1 + random->Below(kNumbers));
    while (Given(number));
  } else {
    from = From::List;
    if (freshlist.empty()) {
      freshlist.reserve(fresh);
      for (unsigned n = 1; n <= kNumbers; ++n)
        if (!Given(n)) freshlist.push_back(static_cast<uint16_t>(n));
    }
    const uint32_t i = random->Below(static_cast<uint32_t>(freshlist.size()));
    number = freshlist[i];
    freshlist[i] = freshlist.back();
    freshlist.pop_back();
  }
  given[number / 64] |= uint64_t{1} << (number % 64);
  --fresh;
  return number;
}

uint16_t SessionTable::DrawEnded() {
  if (ended.empty()) ended.swap(later);  // a new round
  if (ended.empty()) return 0;
  const uint32_t i = random->Below(static_cast<uint32_t>(ended.size()));
  const uint16_t number = ended[i];
  ended[i] = ended.back();
  ended.pop_back();
  return number;
}
