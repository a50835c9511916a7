// Two threads on the shared sound structures at full speed, meant to run under
// ThreadSanitizer: the frame rings, the capture ring's flush, and the engine's speaker
// list growing while the callback walks it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/ringstream.h"
#include "audio/speexcodec.h"
#include "audio/speexframe.h"

namespace {

void Fill(PCMFrame& f, int seq) {
  for (int i = 0; i < parlivox::kFrameSamples; ++i) f.data[i] = static_cast<short>((seq + i) & 0x7fff);
}

// The sequence number of a frame made by Fill, or -1 when its samples are torn.
int Seq(const PCMFrame& f) {
  int seq = f.data[0];
  for (int i = 0; i < parlivox::kFrameSamples; ++i)
    if (f.data[i] != static_cast<short>((seq + i) & 0x7fff)) return -1;
  return seq;
}

// The producer keeps two slots clear of the consumer, so a slot handed out by Get is
// not rewritten before the consumer's next Get; the rings themselves never wait.
void Produce(PCMFrameRingStream& ring, int frames) {
  PCMFrame f;
  for (int seq = 0; seq < frames; ++seq) {
    while (ring.Waiting() >= ring.Slots() - 2) std::this_thread::yield();
    Fill(f, seq);
    ring.Put(&f);
  }
}

TEST(FrameRingStress, EveryFrameArrivesWholeAndInOrder) {
  constexpr int kFrames = 200000;
  PCMFrameRingStream ring(8);
  std::thread producer(Produce, std::ref(ring), kFrames);
  int expected = 0, torn = 0;
  while (expected < kFrames) {
    const PCMFrame* f = ring.Get();
    if (!f) {
      std::this_thread::yield();
      continue;
    }
    int seq = Seq(*f);
    if (seq != (expected & 0x7fff)) ++torn;
    ++expected;
  }
  producer.join();
  EXPECT_EQ(torn, 0);
}

TEST(FrameRingStress, FlushWhileTheProducerPuts) {
  constexpr int kFrames = 100000;
  PCMFrameRingStream ring(16);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    Produce(ring, kFrames);
    done = true;
  });
  int got = 0, torn = 0, backwards = 0, last = -1, round = 0;
  while (!done || !ring.Empty()) {
    if (++round % 7 == 0) {
      ring.Flush();
      continue;
    }
    const PCMFrame* f = ring.Get();
    if (!f) continue;
    int seq = Seq(*f);
    if (seq < 0) ++torn;
    // Sequence numbers wrap at 0x8000; within a short stretch they only grow.
    if (last >= 0 && seq >= 0 && ((seq - last) & 0x7fff) > 0x4000) ++backwards;
    last = seq;
    ++got;
  }
  producer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_GT(got, 0);
}

// The UI thread adds speakers (past the list's capacity, so rings are handed over too),
// feeds them, drains the capture ring and overwrites the average, while the callback
// thread runs the engine's step.
TEST(EngineStress, SpeakersJoinWhileTheCallbackMixes) {
  constexpr int kSteps = 20000;
  Audio audio(Audio::Devices::None);
  std::atomic<bool> done{false};
  std::thread callback([&] {
    short in[parlivox::kFrameSamples], out[parlivox::kFrameSamples];
    for (int step = 0; step < kSteps; ++step) {
      while (audio.instream->Waiting() >= Audio::kCaptureFrames - 2) std::this_thread::yield();
      for (int i = 0; i < parlivox::kFrameSamples; ++i) in[i] = static_cast<short>(step + i);
      audio.Process(in, out);
    }
    done = true;
  });
  PCMFrame one;
  for (short& s : one.data) s = 1;
  unsigned id = 1;
  int captured = 0;
  while (!done) {
    unsigned count = audio.SpeakerCount();
    bool room = true;
    for (unsigned s = 0; s < count; ++s) room = room && audio.SpeakerRing(s).Waiting() < 500;
    if (room) audio.Stream(one, id++ % 100 + 1);
    while (const PCMFrame* f = audio.instream->Get()) captured += f->data[0] >= 0;
    if (id % 50 == 0) audio.averageactivity = 30000;
    if (id % 333 == 0) audio.instream->Flush();
  }
  callback.join();
  EXPECT_EQ(audio.SpeakerCount(), Audio::kMaxSpeakers);
  EXPECT_GT(captured, 0);
}

// Capture and playback as two device streams: each callback thread hands the engine
// half frames of its own direction while the UI thread feeds a speaker and the sender's
// side drains the capture ring.
TEST(EngineStress, CaptureAndPlaybackCallbacksOnTwoThreads) {
  constexpr int kBuffers = 20000;
  constexpr unsigned long kHalf = parlivox::kFrameSamples / 2;
  Audio audio(Audio::Devices::None);
  std::atomic<int> running{2};
  std::thread capture([&] {
    short in[kHalf];
    for (int b = 0; b < kBuffers; ++b) {
      while (audio.instream->Waiting() >= Audio::kCaptureFrames - 3) std::this_thread::yield();
      for (unsigned long i = 0; i < kHalf; ++i) in[i] = static_cast<short>(b + i);
      audio.Device(in, nullptr, kHalf);
    }
    --running;
  });
  std::thread playback([&] {
    short out[kHalf];
    for (int b = 0; b < kBuffers; ++b) audio.Device(nullptr, out, kHalf);
    --running;
  });
  PCMFrame one;
  for (short& s : one.data) s = 1;
  int captured = 0;
  while (running > 0) {
    if (audio.SpeakerCount() == 0 || audio.SpeakerRing(0).Waiting() < 50) audio.Stream(one, 7);
    while (audio.instream->Get()) ++captured;
  }
  capture.join();
  playback.join();
  while (audio.instream->Get()) ++captured;
  EXPECT_EQ(captured, kBuffers / 2);
  EXPECT_EQ(audio.Core().callbacks.load(), static_cast<uint64_t>(kBuffers / 2));
}

// Received voice with the decoder thread running: the UI thread queues compressed frames
// of a dozen speakers (one frame in seven missing, so that frames are made up) while the callback
// thread mixes and the decoder thread decodes and makes up frames between them.
TEST(EngineStress, DecoderThreadBetweenReceiveAndTheCallback) {
  constexpr int kSteps = 150;  // 3 s at the real pace: made-up frames are timed by it
  std::vector<SpeexFrame> coded;
  {
    SpeexEncoder encoder;
    short pcm[parlivox::kFrameSamples];
    for (int f = 0; f < 50; ++f) {
      for (int i = 0; i < parlivox::kFrameSamples; ++i) pcm[i] = static_cast<short>(((f * 160 + i) % 37) * 400 - 7000);
      coded.emplace_back(encoder, pcm);
    }
  }
  Audio audio(Audio::Devices::None);
  audio.StartDecoder();
  std::atomic<bool> done{false};
  std::thread callback([&] {
    short out[parlivox::kFrameSamples];
    for (int step = 0; step < kSteps; ++step) {
      audio.Process(nullptr, out);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
  });
  unsigned round = 0;
  while (!done) {
    ++round;
    for (unsigned id = 1; id <= 12; ++id)
      if ((round + id) % 7 != 0) audio.Receive(id, coded[(round + id) % coded.size()]);
    if (round % 30 == 0) audio.SetConcealment(round % 60 != 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  callback.join();
  EXPECT_EQ(audio.SpeakerCount(), 12u);
  EXPECT_GT(audio.Core().decoded.load(), 0u);
  EXPECT_GT(audio.Core().concealed.load(), 0u);
}

}  // namespace
