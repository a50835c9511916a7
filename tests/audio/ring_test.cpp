// The rings' contract: order, the lap rules of frame rings, wrapping sample copies.
#include <gtest/gtest.h>

#include <vector>

#include "audio/ringstream.h"

namespace {

PCMFrame Frame(int tag) {
  PCMFrame f;
  for (int i = 0; i < parlivox::kFrameSamples; ++i) f.data[i] = static_cast<short>(tag * 7 + i);
  return f;
}

// The tag of a frame made by Frame(), or -1 when its samples are not one frame's.
int Tag(const PCMFrame* f) {
  int tag = f->data[0] / 7;
  for (int i = 0; i < parlivox::kFrameSamples; ++i)
    if (f->data[i] != static_cast<short>(tag * 7 + i)) return -1;
  return tag;
}

std::vector<int> Drain(PCMFrameRingStream& ring) {
  std::vector<int> tags;
  while (const PCMFrame* f = ring.Get()) tags.push_back(Tag(f));
  return tags;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(FrameRing, HandsBackAnEqualFrameOnceThenNothing) {
  PCMFrameRingStream ring(4);
  EXPECT_EQ(ring.Get(), nullptr);
  PCMFrame a = Frame(3);
  ring.Put(&a);
  a.data[0] = -1;  // the ring keeps its own copy
  const PCMFrame* got = ring.Get();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(Tag(got), 3);
  EXPECT_EQ(ring.Get(), nullptr);
}

// Nothing counts the frames: emptiness is cursor equality, so a writer that laps the
// reader drops what was waiting and only the frames after the lap remain.
TEST(FrameRing, LapRules) {
  struct Case {
    int slots, puts;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {250, 249, Range(1, 249)},  // full: N - 1 frames
      {250, 250, {}},             // the N-th put meets the reader: all lost
      {250, 251, {251}},          // one past: only the newest
      {250, 499, Range(251, 499)},
      {1, 1, {}},  // a one-slot ring never holds a frame
      {1, 5, {}},
      {2, 3, {3}},
  };
  for (const Case& c : cases) {
    PCMFrameRingStream ring(c.slots);
    for (int i = 1; i <= c.puts; ++i) {
      PCMFrame f = Frame(i);
      ring.Put(&f);
    }
    EXPECT_EQ(Drain(ring), c.expected) << c.slots << " slots, " << c.puts << " puts";
  }
}

TEST(FrameRing, WrapsAtTheLastSlotAndKeepsOrder) {
  PCMFrameRingStream ring(3);
  for (int round = 0; round < 5; ++round) {
    PCMFrame a = Frame(2 * round), b = Frame(2 * round + 1);
    ring.Put(&a);
    ring.Put(&b);
    EXPECT_EQ(ring.Waiting(), 2);
    EXPECT_EQ(Drain(ring), (std::vector<int>{2 * round, 2 * round + 1}));
  }
}

TEST(FrameRing, FlushDropsWhatWaitsAndTheRingGoesOn) {
  PCMFrameRingStream ring(250);
  for (int i = 0; i < 10; ++i) ring.Put(Frame(i).data);
  ring.Flush();
  EXPECT_EQ(ring.Get(), nullptr);
  EXPECT_TRUE(ring.Empty());
  PCMFrame f = Frame(42);
  ring.Put(&f);
  EXPECT_EQ(Drain(ring), std::vector<int>{42});
}

TEST(IDRing, IsAFrameRingWithALabel) {
  IDRingStream ring(1000);
  ring.id = 7;
  EXPECT_EQ(ring.Slots(), 1000);
  PCMFrame f = Frame(1);
  ring.Put(&f);
  EXPECT_EQ(Drain(ring), std::vector<int>{1});
}

std::vector<short> Seq(int from, int n) {
  std::vector<short> v(n);
  for (int i = 0; i < n; ++i) v[i] = static_cast<short>(from + i);
  return v;
}

TEST(SampleRing, WrappingWriteAndReadKeepOrder) {
  RingStream ring(8);
  ASSERT_TRUE(ring.Write(Seq(1, 5).data(), 5));
  std::vector<short> out(8);
  ASSERT_TRUE(ring.Read(out.data(), 3));
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 3), Seq(1, 3));
  ASSERT_TRUE(ring.Write(Seq(6, 5).data(), 5));  // 3 at the tail, 2 at the head
  ASSERT_TRUE(ring.Read(out.data(), 7));
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 7), Seq(4, 7));
  EXPECT_FALSE(ring.Read(out.data(), 1));
}

TEST(SampleRing, ReadEndingAtTheEndContinuesFromTheStart) {
  RingStream ring(8);
  std::vector<short> out(8);
  ASSERT_TRUE(ring.Write(Seq(1, 8).data(), 8));  // the ring full: read at start, write at end
  EXPECT_EQ(ring.Waiting(), 8);
  ASSERT_TRUE(ring.Read(out.data(), 8));
  EXPECT_EQ(out, Seq(1, 8));
  EXPECT_EQ(ring.Waiting(), 0);
  ASSERT_TRUE(ring.Write(Seq(20, 3).data(), 3));
  ASSERT_TRUE(ring.Read(out.data(), 3));
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 3), Seq(20, 3));
}

TEST(SampleRing, ShortOrOversizedRequestsChangeNothing) {
  RingStream ring(8);
  ASSERT_TRUE(ring.Write(Seq(1, 4).data(), 4));
  std::vector<short> out(16, -1);
  EXPECT_FALSE(ring.Read(out.data(), 5));
  EXPECT_EQ(out[0], -1);
  EXPECT_FALSE(ring.Write(Seq(0, 9).data(), 9));  // longer than the ring
  EXPECT_EQ(ring.Waiting(), 4);
  ASSERT_TRUE(ring.Read(out.data(), 4));
  EXPECT_EQ(std::vector<short>(out.begin(), out.begin() + 4), Seq(1, 4));
}

TEST(SampleRing, WriterThatPassesTheReaderDropsWhatWasWaiting) {
  RingStream ring(8);
  std::vector<short> out(8);
  ASSERT_TRUE(ring.Write(Seq(1, 6).data(), 6));
  ASSERT_TRUE(ring.Read(out.data(), 2));    // read cursor at 2
  ASSERT_TRUE(ring.Write(Seq(7, 4).data(), 4));  // write cursor 6 -> wraps to 2: meets the reader
  EXPECT_EQ(ring.Waiting(), 0);
  EXPECT_FALSE(ring.Read(out.data(), 1));
}

}  // namespace
