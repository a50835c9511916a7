// The session table: numbers drawn at random from the free ones, never 0 and never a
// live one, repeatable from a seed, and given again only once all have been given.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <vector>

#include "net/session.h"

namespace {

constexpr unsigned kNumbers = 65535;

std::vector<unsigned> Open(SessionTable& table, size_t n) {
  std::vector<unsigned> numbers;
  for (size_t i = 0; i < n; ++i) {
    Session* s = table.Open();
    if (!s) break;
    numbers.push_back(s->number);
  }
  return numbers;
}

SessionTable Seeded(uint64_t seed) { return SessionTable(std::make_unique<SeededRandom>(seed)); }

TEST(SessionTable, TheSameSeedDrawsTheSameNumbersAndTheSystemsEntropyOthers) {
  SessionTable a = Seeded(7), b = Seeded(7), c = Seeded(8);
  std::vector<unsigned> first = Open(a, 1000);
  EXPECT_EQ(first, Open(b, 1000));
  EXPECT_NE(first, Open(c, 1000));
  SessionTable d, e;  // seeded from the system's entropy
  EXPECT_NE(Open(d, 8), Open(e, 8));
  // A table can be handed a seeded source later (a simulation replays a run).
  SessionTable f;
  f.SetRandomSource(std::make_unique<SeededRandom>(7));
  EXPECT_EQ(Open(f, 1000), first);
}

// Every number is drawn once before any is given again, from the whole range and in no
// order: neither the first ones (drawn from the whole range) nor the last ones (drawn
// from the list of those left) follow one another.
TEST(SessionTable, GivesEveryNumberOnceInNoOrderThenRefuses) {
  SessionTable table = Seeded(1);
  std::vector<unsigned> numbers = Open(table, kNumbers);
  ASSERT_EQ(numbers.size(), kNumbers);
  std::set<unsigned> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), kNumbers);
  EXPECT_EQ(*distinct.begin(), 1u);
  EXPECT_EQ(*distinct.rbegin(), kNumbers);
  for (auto [from, to] : {std::pair<size_t, size_t>{0, 2000}, {60000, 62000}}) {
    size_t rising = 0, next = 0;
    for (size_t i = from + 1; i < to; ++i) {
      rising += numbers[i] > numbers[i - 1];
      next += numbers[i] == numbers[i - 1] + 1;
    }
    EXPECT_NEAR(double(rising) / double(to - from - 1), 0.5, 0.1) << "draws from " << from;
    EXPECT_LT(next, 5u) << "draws from " << from;
  }
  EXPECT_EQ(table.Count(), kNumbers);
  EXPECT_EQ(table.Open(), nullptr);  // all live
  EXPECT_EQ(table.Count(), kNumbers);
  for (unsigned n : {1u, 300u, kNumbers}) {
    ASSERT_NE(table.Find(n), nullptr);
    EXPECT_EQ(table.Find(n)->number, n);
  }
  EXPECT_EQ(table.Find(0), nullptr);
  EXPECT_EQ(table.Find(kNumbers + 1), nullptr);
}

TEST(SessionTable, AnEndedSessionStaysUntilItsNumberIsNeeded) {
  SessionTable table = Seeded(2);
  Session* s = table.Open();
  ASSERT_NE(s, nullptr);
  const unsigned n = s->number;
  s->Retire();
  // Never-given numbers go first: the ended session keeps its number meanwhile.
  std::vector<unsigned> more = Open(table, 1000);
  EXPECT_EQ(std::count(more.begin(), more.end(), n), 0);
  EXPECT_EQ(table.Find(n), s);
  EXPECT_TRUE(table.Find(n)->trash);
  EXPECT_EQ(table.Count(), 1001u);
}

// A number given again comes with a new, empty session, and what the ended one held is
// let go then; what the live ones hold is let go with the table.
TEST(SessionTable, ANumberGivenAgainComesWithAnEmptySession) {
  auto user = std::make_shared<User>();
  std::weak_ptr<User> ended = user, live;
  auto table = std::make_unique<SessionTable>(std::make_unique<SeededRandom>(5));
  ASSERT_EQ(Open(*table, kNumbers - 1).size(), kNumbers - 1);
  Session* old = table->Open();
  ASSERT_NE(old, nullptr);
  const unsigned n = old->number;
  old->user = user;
  old->heard = true;
  old->recordsent = true;
  old->peerip = 0x7f000001;
  old->early.emplace_back();
  SessionHandler handler;
  old->SetSessionHandler(&handler);
  old->Retire();
  user.reset();
  ASSERT_FALSE(ended.expired());  // kept while the number is not needed

  Session* s = table->Open();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->number, n);
  EXPECT_TRUE(ended.expired());
  EXPECT_FALSE(s->trash || s->heard || s->recordsent || s->user || s->handler);
  EXPECT_TRUE(s->early.empty() && s->peerip == 0);
  EXPECT_TRUE(handler.sessions.empty());
  EXPECT_EQ(table->Find(n), s);
  // Ending it tells the table again: it is the next one given.
  s->Retire();
  EXPECT_EQ(table->Open()->number, n);

  auto other = std::make_shared<User>();
  live = other;
  table->Find(n)->user = std::move(other);
  table.reset();
  EXPECT_TRUE(live.expired());
}

// Once all numbers were given, ended sessions' numbers come again, at random, in rounds:
// those that had ended when a round began go before any that ended since.
TEST(SessionTable, EndedNumbersComeAgainLongestEndedFirst) {
  SessionTable table = Seeded(3);
  ASSERT_EQ(Open(table, kNumbers).size(), kNumbers);
  std::set<unsigned> early;
  for (unsigned n = 1000; n < 1200; ++n) {
    table.Find(n)->Retire();
    early.insert(n);
  }
  Session* s = table.Open();  // a round begins: 200 ended
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(early.count(s->number));
  EXPECT_FALSE(s->trash);
  EXPECT_EQ(table.Find(s->number), s);
  early.erase(s->number);
  table.Find(5)->Retire();  // ends after the round began
  table.Find(5)->Retire();  // said twice, counted once
  std::vector<unsigned> again = Open(table, 199);
  EXPECT_EQ(std::set<unsigned>(again.begin(), again.end()), early);
  // Not in the order of their numbers (nor the order they ended in), nor the reverse.
  EXPECT_FALSE(std::is_sorted(again.begin(), again.end()));
  EXPECT_FALSE(std::is_sorted(again.rbegin(), again.rend()));
  s = table.Open();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->number, 5u);
  EXPECT_EQ(table.Open(), nullptr);
  EXPECT_EQ(table.Count(), kNumbers);
}

// A source handed over while numbers are being given (never given ones drawn from the
// whole range, then from the list of those left, then ended ones) changes which numbers
// come, never whether each comes once: none is lost or given twice on the way.
TEST(SessionTable, ASourceHandedOverMidwayLosesNoNumberAndRepeatsNone) {
  SessionTable table = Seeded(4);
  std::vector<unsigned> numbers = Open(table, 100);
  table.SetRandomSource(std::make_unique<SeededRandom>(40));
  std::vector<unsigned> more = Open(table, 40000);
  numbers.insert(numbers.end(), more.begin(), more.end());
  table.SetRandomSource(std::make_unique<SeededRandom>(41));
  more = Open(table, kNumbers);
  numbers.insert(numbers.end(), more.begin(), more.end());
  ASSERT_EQ(numbers.size(), kNumbers);
  EXPECT_EQ(std::set<unsigned>(numbers.begin(), numbers.end()).size(), kNumbers);
  EXPECT_EQ(table.Open(), nullptr);

  std::set<unsigned> ended;
  for (unsigned n = 2000; n < 2100; ++n) {
    table.Find(n)->Retire();
    ended.insert(n);
  }
  std::vector<unsigned> again = Open(table, 10);
  table.SetRandomSource(std::make_unique<SeededRandom>(42));
  more = Open(table, 200);
  again.insert(again.end(), more.begin(), more.end());
  EXPECT_EQ(again.size(), ended.size());
  EXPECT_EQ(std::set<unsigned>(again.begin(), again.end()), ended);
}

}  // namespace

namespace {

// The generator is the ChaCha20 block function: one block against the published example
// (key 00 01 .. 1f, block counter 1, nonce 00 00 00 09 00 00 00 4a 00 00 00 00).
TEST(EntropyRandom, GivesTheChaCha20Keystream) {
  std::array<uint32_t, 8> key;
  for (uint32_t i = 0; i < 8; ++i) key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  EntropyRandom r(key, 1, {0x09000000, 0x4a000000, 0});
  const uint32_t expected[16] = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033,
                                 0x9aaa2204, 0x4e6cd4c3, 0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  for (uint32_t want : expected) EXPECT_EQ(r.Next(), want);
  // A draw below 65,536 or less takes 16 bits: each word gives two, its low half first,
  // none skipped and none used twice.
  EntropyRandom halves(key, 1, {0x09000000, 0x4a000000, 0});
  for (uint32_t want : expected) {
    EXPECT_EQ(halves.Below(0x10000), want & 0xFFFF);
    EXPECT_EQ(halves.Below(0x10000), want >> 16);
  }
}

TEST(EntropyRandom, DrawsEvenlyBelowTheBound) {
  EntropyRandom r;
  std::vector<int> counts(6);
  for (int i = 0; i < 60000; ++i) {
    uint32_t v = r.Below(6);
    ASSERT_LT(v, 6u);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, 10000, 500);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.Below(1), 0u);
}

}  // namespace
