// Test-only host of one real peer: the same application and windows as parlivox,
// plus a command channel on standard input so that a test can type into controls,
// press buttons, read logs and lists, and close windows. One reply line per command:
// "ok" or "err", then tab-separated fields (\t, \n and \\ escaped).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "app/ParlivoxApp.h"
#include "app/ParlivoxFrm.h"
#include "audio/audio.h"
#include "ui/roomwindow.h"
#include "support/asserts.h"
#include "support/escape.h"

namespace {

// Window texts go through here on their way into a reply, because a raw tab or newline in a title
// or log would read as the end of a field or of the whole reply.
std::string Escape(const wxString& text) { return EscapeField(text.utf8_string()); }

wxString Unescape(const std::string& in) { return wxString::FromUTF8(UnescapeField(in)); }

// Empty fields are kept, so "set\tLobby\tInText\t" gives four parts, the last one empty, and can
// clear a text box. There is at least one part even for an empty line, which is why Handle can
// read a[0] unchecked.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Fields are joined as they are, so the caller must have escaped any text that could hold a tab or
// newline. The line goes straight to descriptor 1, with no stdio buffer to flush.
void Reply(const std::string& status, const std::vector<std::string>& fields = {}) {
  std::string line = status;
  for (const auto& f : fields) line += "\t" + f;
  line += "\n";
  ::write(1, line.data(), line.size());
}

// "<title>" or "<title>#<k>": the k-th top-level window (0-based) with that title.
wxTopLevelWindow* FindTop(const std::string& selector) {
  std::string title = selector;
  int index = 0;
  // Only a last '#' followed by nothing but digits counts as an index: "Lobby#1" means the second
  // "Lobby", while "C#" stays a whole title.
  size_t hash = selector.rfind('#');
  if (hash != std::string::npos && hash + 1 < selector.size() &&
      selector.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
    title = selector.substr(0, hash);
    index = std::stoi(selector.substr(hash + 1));
  }
  for (wxWindow* w : wxTopLevelWindows) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(w);
    if (!top || top->IsBeingDeleted()) continue;
    // The index drops only on a title match, as && stops before it otherwise. For "Lobby#1" the
    // first match sees 1 and leaves 0, and the second sees 0 and is returned.
    if (top->GetTitle().utf8_string() == title && index-- == 0) return top;
  }
  return nullptr;
}

// Expects command, window and control name in that order. The search stays inside the one window,
// since several windows of a peer can hold controls of the same name.
wxWindow* FindControl(const std::vector<std::string>& args) {
  if (args.size() < 3) return nullptr;
  wxTopLevelWindow* top = FindTop(args[1]);
  return top ? wxWindow::FindWindowByName(wxString::FromUTF8(args[2]), top) : nullptr;
}

// Each path sends one reply, which keeps the test in step with its commands. A command with too
// few fields fails its size check and falls through: a bare "close" ends as "no control".
void Handle(const std::string& line) {
  std::vector<std::string> a = Split(line);
  const std::string& cmd = a[0];
  if (cmd == "ping") return Reply("ok");
  if (cmd == "pid") return Reply("ok", {std::to_string(::getpid())});
  if (cmd == "windows") {
    std::vector<std::string> out;
    for (wxWindow* w : wxTopLevelWindows) {
      auto* top = dynamic_cast<wxTopLevelWindow*>(w);
      if (top && !top->IsBeingDeleted()) out.push_back((top->IsShown() ? "1" : "0") + Escape(top->GetTitle()));
    }
    return Reply("ok", out);
  }
  if (cmd == "port") {
    auto* frame = dynamic_cast<ParlivoxFrm*>(wxTheApp->GetTopWindow());
    return Reply("ok", {std::to_string(frame ? frame->BoundPort() : 0)});
  }
  if (cmd == "audio" && a.size() >= 2) {
    // The sound engine's figures of a room window, for benchmarks.
    auto* room = dynamic_cast<RoomWindow*>(FindTop(a[1]));
    if (!room) return Reply("err", {"no room window"});
    const AudioCore& c = room->Engine().Core();
    // Counters and latencies share one format with six decimals, so a count of 3 goes out as
    // "3.000000". The reply carries no names; the order of the fields is what tells them apart.
    auto n = [](double v) { return std::to_string(v); };
    return Reply("ok", {n(c.suggested), n(c.inputlatency), n(c.outputlatency), n(double(c.callbacks)),
                        n(double(c.underflows)), n(double(c.overflows)), n(double(c.dryouts)), n(double(c.trimmed)),
                        n(double(c.capturedropped)), n(c.dbg_mic), n(c.dbg_speaker), n(double(c.reopens)),
                        n(double(c.latejoins))});
  }
  if (cmd == "links" && a.size() >= 2) {
    // The window's links in the room tree (the father first while it has one), and
    // the state of the session of each.
    auto* room = dynamic_cast<RoomWindow*>(FindTop(a[1]));
    if (!room || !room->side) return Reply("err", {"no room window"});
    std::vector<std::string> out;
    for (const UserPtr& link : room->side->me->directpeers) {
      // Stays "nosession" when no session of the room belongs to this user. If several do, the
      // last one in the list decides.
      std::string state = "nosession";
      for (Session* s : room->side->sessions)
        if (s->user == link) state = s->trash ? "ended" : "live";
      out.push_back(Escape(link->name) + "/" + state);
    }
    return Reply("ok", out);
  }
  if (cmd == "member" && a.size() >= 4) {
    // This peer's playback of one member, as its right-click menu sets it:
    // member <room> <name> mute|unmute|<percent>
    auto* room = dynamic_cast<RoomWindow*>(FindTop(a[1]));
    if (!room) return Reply("err", {"no room window"});
    UserPtr member = room->FindMember(wxString::FromUTF8(a[2]));
    if (!member) return Reply("err", {"no such member"});
    if (a[3] == "mute" || a[3] == "unmute")
      room->SetMemberMuted(member->id, a[3] == "mute");
    else if (a[3].find_first_not_of("0123456789") == std::string::npos && a[3].size() <= 3)
      room->SetMemberVolume(member->id, std::stoi(a[3]));
    else
      return Reply("err", {"mute, unmute or a percent"});
    return Reply("ok");
  }
  if (cmd == "close" && a.size() >= 2) {
    wxTopLevelWindow* top = FindTop(a[1]);
    if (!top) return Reply("err", {"no window"});
    // Close is not forced, so the window may refuse. The "ok" only says that closing was asked
    // for; the "windows" command shows whether it went.
    top->Close();
    // A closed window is deleted at the next idle time; with no other event on
    // the way (a lone peer) nothing would bring that idle time about.
    wxWakeUpIdle();
    return Reply("ok");
  }
  // From here on a command needs a window and a control, so even an unknown command gets "no
  // control" when none is found.
  wxWindow* ctrl = FindControl(a);
  if (!ctrl) return Reply("err", {"no control"});
  if (cmd == "get") {
    if (auto* t = dynamic_cast<wxTextCtrl*>(ctrl)) return Reply("ok", {Escape(t->GetValue())});
    if (auto* l = dynamic_cast<wxListBox*>(ctrl)) {
      std::vector<std::string> items;
      for (unsigned i = 0; i < l->GetCount(); ++i) items.push_back(Escape(l->GetString(i)));
      return Reply("ok", items);
    }
    if (auto* l = dynamic_cast<wxListCtrl*>(ctrl)) {
      std::vector<std::string> items;
      // GetItemText without a column gives the first column only.
      for (long i = 0; i < l->GetItemCount(); ++i) items.push_back(Escape(l->GetItemText(i)));
      return Reply("ok", items);
    }
    if (auto* c = dynamic_cast<wxCheckBox*>(ctrl)) return Reply("ok", {c->GetValue() ? "1" : "0"});
    return Reply("ok", {Escape(ctrl->GetLabel())});
  }
  if (cmd == "set" && a.size() >= 4) {
    auto* t = dynamic_cast<wxTextCtrl*>(ctrl);
    if (!t) return Reply("err", {"not a text box"});
    t->SetValue(Unescape(a[3]));
    return Reply("ok");
  }
  if (cmd == "click") {
    // An event sent by hand would reach the handler of a disabled button too, which a user's click
    // cannot do.
    if (!ctrl->IsEnabled()) return Reply("err", {"disabled"});
    if (auto* c = dynamic_cast<wxCheckBox*>(ctrl)) {  // a click ticks or clears it
      // SetValue sends no event of its own, so one is built below. The box changes first, so that
      // a handler reading it sees the new state.
      c->SetValue(!c->GetValue());
      wxCommandEvent ev(wxEVT_CHECKBOX, c->GetId());
      ev.SetEventObject(c);
      ev.SetInt(c->GetValue());
      c->GetEventHandler()->ProcessEvent(ev);
      return Reply("ok");
    }
    // ProcessEvent runs the handler at once, so its direct effects are in place before "ok" is
    // written.
    wxCommandEvent ev(wxEVT_BUTTON, ctrl->GetId());
    ev.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(ev);
    return Reply("ok");
  }
  if (cmd == "enter") {
    wxCommandEvent ev(wxEVT_TEXT_ENTER, ctrl->GetId());
    ev.SetEventObject(ctrl);
    if (auto* t = dynamic_cast<wxTextCtrl*>(ctrl)) ev.SetString(t->GetValue());
    ctrl->GetEventHandler()->ProcessEvent(ev);
    return Reply("ok");
  }
  if (cmd == "select" && a.size() >= 4) {
    auto* l = dynamic_cast<wxListBox*>(ctrl);
    if (!l) return Reply("err", {"not a list box"});
    int index = std::stoi(a[3]);
    if (index < 0 || index >= static_cast<int>(l->GetCount())) return Reply("err", {"no such item"});
    // Selecting from code raises no event either, hence the one made by hand with the same index.
    l->SetSelection(index);
    wxCommandEvent ev(wxEVT_LISTBOX, l->GetId());
    ev.SetEventObject(l);
    ev.SetInt(index);
    l->GetEventHandler()->ProcessEvent(ev);
    return Reply("ok");
  }
  Reply("err", {"unknown command"});
}

// Reads commands from within the event loop, so Handle runs on the GUI thread and may touch
// windows directly.
class StdinSource : public wxEventLoopSourceHandler {
 public:
  void OnReadWaiting() override {
    char buf[4096];
    // One read per wake-up: a second could block the whole GUI on an empty pipe. Zero means the
    // other end has closed.
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      OnExceptionWaiting();
      return;
    }
    pending_.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A read may end anywhere. After "ping\nget\tLo" the first line is handled and "get\tLo" waits
    // in pending_ for the rest.
    while ((nl = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty()) Handle(line);
    }
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {
    // The test went away: leave like a user closing the main window.
    if (closing_) return;
    // Set before closing, because a descriptor at its end stays readable and can bring further
    // calls here.
    closing_ = true;
    if (wxTheApp->GetTopWindow()) wxTheApp->GetTopWindow()->Close();
    wxTheApp->ExitMainLoop();
  }

 private:
  std::string pending_;
  bool closing_ = false;
};

// Stands in for the wx assert dialog, which would halt a peer that has nobody to answer it. It
// writes to standard error, as standard output carries the replies.
void LogAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  if (IsKnownLayoutAssert(cond)) return;
  std::fprintf(stderr, "wx assert %s:%d in %s: %s -- %s\n", static_cast<const char*>(file.utf8_str()), line,
               static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
               static_cast<const char*>(msg.utf8_str()));
}

class DriverApp : public ParlivoxFrmApp {
 public:
  bool OnInit() override {
    wxSetAssertHandler(LogAssert);
    // SetActiveTarget hands back the previous target, which the caller then owns.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    wxLog::SetLogLevel(wxLOG_Info);
    // Benchmarks compare device latencies across peers of one run.
    if (const char* latency = std::getenv("PARLIVOX_DRIVER_LATENCY")) Audio::devicelatency = std::atof(latency);
    if (!ParlivoxFrmApp::OnInit()) return false;
    // No event loop is active yet during OnInit, so the source is added once the loop runs.
    // "ready" follows it and tells the test that commands are now read.
    CallAfter([this] {
      source_ = wxEventLoopBase::GetActive()->AddSourceForFD(0, new StdinSource, wxEVENT_SOURCE_INPUT);
      Reply("ready");
    });
    return true;
  }
  int OnExit() override {
    delete source_;
    return ParlivoxFrmApp::OnExit();
  }

 private:
  wxEventLoopSource* source_ = nullptr;
};

}  // namespace

wxIMPLEMENT_APP(DriverApp);
