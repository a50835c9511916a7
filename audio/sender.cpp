// The voice sender thread: captured frame -> Speex -> one datagram per link.
#include "audio/sender.h"

#include <sys/socket.h>

#include <cstring>

#include "audio/audio.h"
#include "audio/speexframe.h"
#include "audio/voice.h"
#include "net/packet.h"

VoiceSender::VoiceSender(Audio& a, SpeexEncoder& e) : audio(a), encoder(e), thread([this] { Run(); }) {}

VoiceSender::~VoiceSender() { Stop(); }

void VoiceSender::Stop() {
  if (!thread.joinable()) return;
  stopping.store(true);
  audio.Wake();
  thread.join();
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
    if (ring.Waiting() > kMaxBacklog)
      while (ring.Waiting() > kKeepFrames) {
        ring.Get();
        framesdropped.fetch_add(1, std::memory_order_relaxed);
      }
    while (const PCMFrame* frame = ring.Get()) {
      // Copied out at once: the slot belongs to the capture side again after a while.
      PCMFrame copy = *frame;
      if (sending.load(std::memory_order_acquire))
        Send(copy.data);
      else
        framesdropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

// The bytes are those of a P_VOICE message built on the window's thread; only the hand
// to the socket differs.
void VoiceSender::Send(const short* samples) {
  std::shared_ptr<const VoiceLinks> links;
  {
    std::lock_guard<std::mutex> guard(linkslock);
    links = current;
  }
  SpeexFrame compressed(encoder, samples);
  framessent.fetch_add(1, std::memory_order_relaxed);
  if (!links || links->fd < 0 || links->links.empty()) return;
  Packet message;
  WriteVoice(message, links->speakerid, compressed);
  unsigned char datagram[2 + parlivox::kDataSize];
  unsigned size = message.Size();
  std::memcpy(datagram + 2, message.data, size);
  for (const VoiceLinks::Link& link : links->links) {
    datagram[0] = static_cast<unsigned char>(link.session & 0xFF);
    datagram[1] = static_cast<unsigned char>(link.session >> 8);
    // A full socket buffer loses this frame for this link, as a lost datagram would.
    ::sendto(links->fd, datagram, size + 2, MSG_DONTWAIT | MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&link.addr), sizeof link.addr);
  }
}
