// Speaking: switching the room window's voice on and off, and sending each captured frame.
#include "audio/voice.h"
#include "net/packet.h"
#include "ui/roomwindow.h"

namespace {
// Below this smoothed microphone activity the member counts as quiet.
constexpr int kQuietActivity = 4000;
// After a manual switch, the time the speaker gets before the switch-off can act.
constexpr int kActivityAfterSwitch = 30000;
// Each tone plays for 60 ms.
constexpr int kToneFrames = 3;
// The playback ring of the local feedback tones.
constexpr unsigned kToneSpeaker = 0;
}  // namespace

void RoomWindow::OnAudioTimer(wxTimerEvent&) {
  if (!speaking) {
    // Switching on never sends sound captured before the switch.
    audio.instream->Flush();
    return;
  }
  // The tick that falls quiet still sends what it found waiting.
  if (audio.averageactivity.load() < kQuietActivity) ToggleSpeaking();
  while (const PCMFrame* frame = audio.instream->Get()) SendVoiceFrame(*frame);
}

void RoomWindow::SendVoiceFrame(const PCMFrame& frame) {
  SpeexFrame compressed(encoder, frame.data);
  Packet message;
  WriteVoice(message, me->id, compressed);
  SendToLinks(message, nullptr);
}

void RoomWindow::ToggleSpeaking() {
  speaking = !speaking;
  const PCMFrame& tone = speaking ? highpcm : lowpcm;
  for (int i = 0; i < kToneFrames; ++i) audio.Stream(tone, kToneSpeaker);
}

void RoomWindow::SendVoiceButtonClick(wxCommandEvent&) {
  ToggleSpeaking();
  audio.averageactivity.store(kActivityAfterSwitch);
}

void RoomWindow::OnHotkey(wxKeyEvent&) {
  ToggleSpeaking();
  audio.averageactivity.store(kActivityAfterSwitch);
}
