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

uint32_t Rotate(uint32_t v, int n) { return v << n | v >> (32 - n); }

void QuarterRound(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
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
  block = input;
  for (int round = 0; round < 10; ++round) {
    QuarterRound(block, 0, 4, 8, 12);
    QuarterRound(block, 1, 5, 9, 13);
    QuarterRound(block, 2, 6, 10, 14);
    QuarterRound(block, 3, 7, 11, 15);
    QuarterRound(block, 0, 5, 10, 15);
    QuarterRound(block, 1, 6, 11, 12);
    QuarterRound(block, 2, 7, 8, 13);
    QuarterRound(block, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) block[i] += input[i];
  if (++input[12] == 0) ++input[13];  // 2^32 blocks on one nonce word, then the next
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

void SessionTable::SetRandomSource(std::unique_ptr<RandomSource> source) { random = std::move(source); }

Session* SessionTable::Find(unsigned number) const {
  if (number == 0 || number >= parlivox::kMaxSessions) return nullptr;
  const std::unique_ptr<Page>& page = pages[number / 256];
  return page ? (*page)[number % 256].get() : nullptr;
}

Session* SessionTable::Open() {
  const uint16_t number = fresh ? DrawFresh() : DrawEnded();
  if (!number) return nullptr;
  std::unique_ptr<Page>& page = pages[number / 256];
  if (!page) page = std::make_unique<Page>();
  std::unique_ptr<Session>& slot = (*page)[number % 256];
  if (!slot) ++count;
  slot = std::make_unique<Session>();
  slot->number = number;
  slot->table = this;
  return slot.get();
}

uint16_t SessionTable::DrawFresh() {
  uint16_t number = 0;
  if (freshlist.empty() && fresh > kNumbers / 2) {
    do number = static_cast<uint16_t>(1 + random->Below(kNumbers));
    while (Given(number));
  } else {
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
