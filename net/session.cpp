// Session binding and ending, and the session table.
#include "net/session.h"

#include "net/wire.h"

void SessionHandler::OnPacket(Packet&, Session&) {}

void Session::SetSessionHandler(SessionHandler* h) {
  h->sessions.push_back(this);
  handler = h;
}

void Session::End() {
  if (user) wire::Compose(P_END_SESSION).Send(*user);
  Retire();
}

void Session::Retire() {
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
// Far fewer draws than it takes to work the generator's state out from its outputs.
constexpr unsigned kDrawsPerSeed = 256;
}  // namespace

EntropyRandom::EntropyRandom() { Reseed(); }

void EntropyRandom::Reseed() {
  std::random_device entropy;
  std::array<uint32_t, 8> words;
  for (uint32_t& w : words) w = entropy();
  std::seed_seq seq(words.begin(), words.end());
  generator.seed(seq);
  left = kDrawsPerSeed;
}

uint32_t EntropyRandom::Below(uint32_t bound) {
  if (!left) Reseed();
  --left;
  return std::uniform_int_distribution<uint32_t>(0, bound - 1)(generator);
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
  if (ended.empty())
    ForEach([this](const Session& s) {
      if (s.trash) ended.push_back(s.number);
    });
  if (ended.empty()) return 0;
  const uint32_t i = random->Below(static_cast<uint32_t>(ended.size()));
  const uint16_t number = ended[i];
  ended[i] = ended.back();
  ended.pop_back();
  return number;
}
