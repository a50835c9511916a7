// The voice sender thread: captured frame -> Speex -> one datagram per link.
#include "audio/sender.h"

#include <algorithm>

#include "audio/audio.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"

VoiceSender::VoiceSender(Audio& a, SpeexEncoder& e) : audio(a), encoder(e) {
  capturedropped = audio.Core().capturedropped.load();
  audio.MeasureAtCapture(false);
  thread = std::thread([this] { Run(); });
}

VoiceSender::~VoiceSender() { Stop(); }

void VoiceSender::Stop() {
  if (!thread.joinable()) return;
  stopping.store(true);
  audio.Wake();
  thread.join();
  audio.MeasureAtCapture(true);
}

void VoiceSender::Publish(std::shared_ptr<const VoiceLinks> links) {
  std::lock_guard<std::mutex> guard(linkslock);
  current = std::move(links);
}

void VoiceSender::Run() {
  while (!stopping.load()) {
    // The timeout only bounds how long a stop waits when no device is capturing.
    audio.WaitCaptured(200);
    if (stopping.load()) break;
    PCMFrameRingStream& ring = *audio.instream;
    // Stale frames are not sent, but still cleaned and measured: the cleaning follows the
    // sound, and the automatic switch-off counts quiet time in frames.
    if (ring.Waiting() > kMaxBacklog)
      while (ring.Waiting() > kKeepFrames)
        if (const PCMFrame* frame = ring.Get()) {
          PCMFrame copy = *frame;
          Clean(copy);
          framesdropped.fetch_add(1, std::memory_order_relaxed);
        }
    while (const PCMFrame* frame = ring.Get()) {
      // Copied out at once: the slot belongs to the capture side again after a while.
      PCMFrame copy = *frame;
      Clean(copy);
      if (sending.load(std::memory_order_acquire))
        Send(copy.data);
      else
        framesdropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// Cleaned here rather than in the capture callback, which it would cost several times
// its whole work; measured after, so that steady noise alone does not keep the member
// talking. Frames the capture dropped as stale never reach this thread: the next frame
// is counted for them.
void VoiceSender::Clean(PCMFrame& frame) {
  if (suppression.load(std::memory_order_acquire)) cleaner.Run(frame.data);
  const uint64_t dropped = audio.Core().capturedropped.load(std::memory_order_relaxed);
  const int missed = static_cast<int>(std::min<uint64_t>(dropped - capturedropped, Audio::kCaptureFrames));
  capturedropped = dropped;
  audio.Measure(frame.data, 1 + missed);
}

// The bytes are those of a P_VOICE message built on the window's thread; only the
// thread that hands them to the transport differs.
void VoiceSender::Send(const short* samples) {
  std::shared_ptr<const VoiceLinks> links;
  {
    std::lock_guard<std::mutex> guard(linkslock);
    links = current;
  }
  SpeexFrame compressed(encoder, samples);
  framessent.fetch_add(1, std::memory_order_relaxed);
  if (!links || !links->transport || links->links.empty()) return;
  Packet message;
  WriteVoice(message, links->speakerid, compressed);
  if (!message.Ok()) return;
  // A full socket buffer loses this frame for this link, as a lost datagram would.
  links->transport->SendMany(links->links.data(), static_cast<unsigned>(links->links.size()), message.data,
                             message.Size());
}
