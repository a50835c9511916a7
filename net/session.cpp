// Session binding and ending, and the session table.
#include "net/session.h"

#include <new>
#include <utility>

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

SessionTable::SessionTable(std::unique_ptr<RandomSource> source)
    : random(std::move(source)), entropy(dynamic_cast<EntropyRandom*>(random.get())) {}

SessionTable::~SessionTable() {
  ForEach([](Session& s) { s.~Session(); });
}

void SessionTable::SetRandomSource(std::unique_ptr<RandomSource> source) {
  random = std::move(source);
  entropy = dynamic_cast<EntropyRandom*>(random.get());
  GiveBack();
}

void SessionTable::Shuffle(std::vector<uint16_t>& numbers) {
  for (size_t i = numbers.size(); i > 1; --i) std::swap(numbers[i - 1], numbers[Below(static_cast<uint32_t>(i))]);
}

Session* SessionTable::Find(unsigned number) const {
  if (number == 0 || number >= parlivox::kMaxSessions) return nullptr;
  const std::unique_ptr<Page>& page = pages[number / 256];
  return page ? (*page)[number % 256] : nullptr;
}

Session* SessionTable::Make() {
  if (blockused == kBlock) {
    blocks.push_back(std::unique_ptr<Block>(new Block));  // raw places: nothing to clear
    blockused = 0;
  }
  Block& block = *blocks.back();
  return new (&block[blockused++]) Session;
}

Session* SessionTable::Open() {
  uint16_t number = 0;
  if (aheadcount) {
    number = ahead[aheadnext];
    aheadnext = (aheadnext + 1) % kAhead;
    --aheadcount;
  } else {
    number = Draw();
  }
  if (!number) return nullptr;
  std::unique_ptr<Page>& page = pages[number / 256];
  if (!page) page = std::make_unique<Page>();  // value-initialised: no sessions
  Session*& slot = (*page)[number % 256];
  if (slot) {
    // The ended session that had the number makes way for the new one, in its place.
    slot->~Session();
    new (slot) Session;
  } else {
    slot = Make();
    ++count;
  }
  slot->number = number;
  slot->table = this;
  DrawAhead();
  return slot;
}

uint16_t SessionTable::Draw() { return fresh ? DrawFresh() : DrawEnded(); }

void SessionTable::DrawAhead() {
  // A list (never given, or ended) is already in the order its numbers will be given:
  // its places are fetched a few entries before its end, nothing is drawn ahead, and the
  // ended session some entries nearer, whose place was fetched calls ago.
  if (!aheadcount && !FromRange()) {
    const std::vector<uint16_t>& list = fresh ? freshlist : ended;
    const size_t size = list.size();
    if (size > kAhead) Fetch(list[size - 1 - kAhead]);
    if (!fresh && size > kAhead / 2) __builtin_prefetch(Find(list[size - 1 - kAhead / 2]), 1);
    return;
  }
  // Drawn from the whole range: each number is drawn calls ahead and its place fetched.
  while (aheadcount < kAhead && FromRange()) {
    uint16_t& next = ahead[(aheadnext + aheadcount) % kAhead];
    next = DrawFresh();
    ++aheadcount;
    Fetch(next);
  }
}

// Only numbers drawn from the whole range are ever drawn ahead.
void SessionTable::GiveBack() {
  for (; aheadcount; --aheadcount) {
    const uint16_t n = ahead[(aheadnext + aheadcount - 1) % kAhead];
    given[n / 64] &= ~(uint64_t{1} << (n % 64));
    ++fresh;
  }
}

uint16_t SessionTable::DrawFresh() {
  const bool range = FromRange();
  --fresh;
  if (range) {
    uint16_t number;
    do number = static_cast<uint16_t>(1 + Below(kNumbers));
    while (Given(number));
    given[number / 64] |= uint64_t{1} << (number % 64);
    return number;
  }
  // The bits serve the draws from the whole range and the listing; once listed, the
  // list alone holds what is left.
  if (freshlist.empty()) {
    freshlist.reserve(fresh + 1);
    for (unsigned n = 1; n <= kNumbers; ++n)
      if (!Given(n)) freshlist.push_back(static_cast<uint16_t>(n));
    Shuffle(freshlist);
  }
  const uint16_t number = freshlist.back();
  freshlist.pop_back();
  return number;
}

uint16_t SessionTable::DrawEnded() {
  if (ended.empty()) {  // a new round
    ended.swap(later);
    Shuffle(ended);
  }
  if (ended.empty()) return 0;
  const uint16_t number = ended.back();
  ended.pop_back();
  return number;
}
