// Speaking: switching the room window's voice on and off, and telling the voice sender
// where the window's links are.
#include <wx/checkbox.h>

#include "audio/sender.h"
#include "net/constants.h"
#include "net/packet.h"
#include "ui/roomwindow.h"
#include "ui/settings.h"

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

// Captured frames go out from the voice sender as soon as they are captured; the tick
// only decides when the member has fallen quiet.
void RoomWindow::OnAudioTimer(wxTimerEvent&) {
  if (speaking && audio.averageactivity.load() < kQuietActivity) ToggleSpeaking();
  UpdateTalkMarks(TalkClock());
}

void RoomWindow::ToggleSpeaking() {
  speaking = !speaking;
  if (sender) sender->SetSending(speaking);
  const PCMFrame& tone = speaking ? highpcm : lowpcm;
  for (int i = 0; i < kToneFrames; ++i) audio.Stream(tone, kToneSpeaker);
  UpdateTalkMarks(TalkClock());
}

void RoomWindow::SendVoiceButtonClick(wxCommandEvent&) {
  ToggleSpeaking();
  audio.averageactivity.store(kActivityAfterSwitch);
}

void RoomWindow::OnHotkey(wxKeyEvent&) {
  ToggleSpeaking();
  audio.averageactivity.store(kActivityAfterSwitch);
}

void RoomWindow::WxCheckBox1Click(wxCommandEvent&) {
  const bool on = WxCheckBox1->GetValue();
  if (sender) sender->SetSuppression(on);
  parlivox::WriteSetting(parlivox::kNoiseSuppressionKey, on);
}

// The sender works from a copy: the links' records belong to this thread.
void RoomWindow::PublishVoiceLinks() {
  if (!sender) return;
  auto links = std::make_shared<VoiceLinks>();
  links->transport = transport;
  links->speakerid = myid;
  if (!closing && side) links->links = side->VoiceTargets();
  sender->Publish(std::move(links));
}
