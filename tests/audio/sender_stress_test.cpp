// The voice sender thread against the capture ring at full speed, meant to run under
// ThreadSanitizer: a stand-in callback thread captures frames and posts the semaphore,
// the sender takes, encodes and sends them over a real loopback socket, and a third
// thread swaps the published links and switches sending on and off meanwhile.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "audio/audio.h"
#include "audio/sender.h"
#include "audio/speexcodec.h"
#include "support/loopback.h"

namespace {

using Socket = LoopbackSocket;

// Every captured frame is accounted for (sent or dropped as stale or unwanted), the
// datagrams that reach the far socket carry the link's session number, and Stop ends
// the thread once the ring is drained.
TEST(SenderStress, CaptureSenderAndLinkSwapsRunTogether) {
  constexpr int kSteps = 6000;
  Audio audio(Audio::Devices::None);
  SpeexEncoder encoder;
  Socket from, to;
  VoiceSender sender(audio, encoder);
  auto transport = std::make_shared<parlivox::UdpTransport>(from.fd);
  std::atomic<bool> done{false};
  std::thread callback([&] {
    short in[parlivox::kFrameSamples], out[parlivox::kFrameSamples];
    for (int step = 0; step < kSteps; ++step) {
      // Keep clear of the slot the sender copies from, as the device's pace does.
      while (audio.instream->Waiting() >= Audio::kCaptureFrames - 3) std::this_thread::yield();
      for (int i = 0; i < parlivox::kFrameSamples; ++i) in[i] = static_cast<short>((step * 7 + i * 131) & 0x3fff);
      audio.Process(in, out);
      if (step % 16 == 0) std::this_thread::yield();
    }
    done = true;
  });
  std::thread window([&] {
    for (int round = 0; !done; ++round) {
      auto links = std::make_shared<VoiceLinks>();
      links->transport = transport;
      links->speakerid = 42;
      if (round % 3 != 0) links->links.push_back({parlivox::Endpoint{Socket::kHost, to.port}, static_cast<uint16_t>(0x1234)});
      sender.Publish(std::move(links));
      sender.SetSending(round % 5 != 0);
      std::this_thread::yield();
    }
    sender.SetSending(true);
  });
  int received = 0, wrong = 0;
  unsigned char buf[2048];
  while (!done) {
    pollfd p{to.fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    ssize_t n;
    while ((n = ::recv(to.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
      ++received;
      if (n < 3 || buf[0] != 0x34 || buf[1] != 0x12) ++wrong;
    }
  }
  callback.join();
  window.join();
  // The sender drains what is left, then stops.
  for (int i = 0; i < 500 && !audio.instream->Empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sender.Stop();
  // What the sender sent after the steps ended counts too (a slow machine may send
  // nothing before that).
  for (ssize_t n; (n = ::recv(to.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) {
    ++received;
    if (n < 3 || buf[0] != 0x34 || buf[1] != 0x12) ++wrong;
  }
  EXPECT_TRUE(audio.instream->Empty());
  EXPECT_EQ(sender.framessent.load() + sender.framesdropped.load(), static_cast<uint64_t>(kSteps));
  EXPECT_GT(sender.framessent.load(), 0u);
  EXPECT_GT(received, 0);
  EXPECT_EQ(wrong, 0);
  sender.Stop();  // a second stop is harmless
}

}  // namespace
