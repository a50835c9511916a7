// Bounded log boxes: trimming the oldest lines, folding repeated notices, and writing
// the lines of one turn of the event loop to the screen at once.
#include "ui/logbox.h"

#include <wx/app.h>

#include <algorithm>

namespace {
// The notice with every run of digits taken out: ids and addresses change between
// repeats of one notice, its words do not.
wxString FoldKey(const wxString& text) {
  wxString key;
  key.reserve(text.length());
  for (wxUniChar c : text)
    if (c < '0' || c > '9') key += c;
  return key;
}
}  // namespace

LogBox::LogBox(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, const wxString& name)
    : wxTextCtrl(parent, id, wxS(""), position, size, wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, name) {
  Bind(wxEVT_IDLE, &LogBox::OnIdle, this);
}

void LogBox::Append(const wxString& text, bool fold) {
  if (!Waiting() && wxTextCtrl::GetLastPosition() != shown) {
    Resync();
    shown = wxTextCtrl::GetLastPosition();
  }
  if (!fold) {
    counting = false;
    lastkey.clear();
    repeats = 0;
    AddLine(text);
  } else {
    wxString key = FoldKey(text);
    if (key == lastkey) {
      ++repeats;
    } else {
      lastkey = key;
      repeats = 1;
      counting = false;
    }
    if (repeats <= kShownRepeats) {
      AddLine(text);
    } else {
      // Beyond the shown repeats, one line at the end counts the rest.
      if (counting) DropLast();
      AddLine(wxString::Format(wxS("Notification: The line above came %u more times."), repeats - kShownRepeats));
      counting = true;
    }
  }
  wxWakeUpIdle();
}

// Between two batches the toolkit lays out the lines of the last one (at a higher
// priority than the idle events), so neither ever holds up the window for long.
void LogBox::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (!Waiting()) return;
  Flush(kBatchLines);
  if (Waiting()) event.RequestMore();
}

void LogBox::AddLine(const wxString& line) {
  pending += line;
  pending += wxS("\n");
  // A line with line feeds of its own is several lines of the box.
  size_t start = 0;
  for (size_t i = 0; i < line.length(); ++i)
    if (line[i] == '\n') {
      lengths.push_back(i + 1 - start);
      start = i + 1;
    }
  lengths.push_back(line.length() - start + 1);
  Trim();
}

// The last line is always wholly on the screen or wholly waiting.
void LogBox::DropLast() {
  size_t n = lengths.back();
  lengths.pop_back();
  if (!pending.empty())
    pending.erase(pending.length() - n);
  else
    droptail += static_cast<long>(n);
}

void LogBox::Trim() {
  if (lengths.size() <= kKeep + kKeep / 5) return;
  long chars = 0;
  while (lengths.size() > kKeep) {
    chars += static_cast<long>(lengths.front());
    lengths.pop_front();
  }
  // The oldest lines are those on the screen, then those waiting.
  long onscreen = std::min(chars, shown - droptail - dropfront);
  dropfront += onscreen;
  if (chars > onscreen) pending.erase(0, static_cast<size_t>(chars - onscreen));
}

void LogBox::Flush(size_t lines) {
  if (writing || !Waiting()) return;
  writing = true;
  if (wxTextCtrl::GetLastPosition() != shown) {
    // What is on the screen is no longer what this box wrote: keep the waiting lines
    // and count from what is there now.
    wxTextCtrl::AppendText(pending);
    pending.clear();
    Resync();
  } else {
    if (droptail > 0) wxTextCtrl::Remove(shown - droptail, shown);
    if (dropfront > 0) wxTextCtrl::Remove(0, dropfront);
    size_t cut = pending.length();
    if (lines > 0) {
      size_t at = 0;
      for (size_t n = 0; n < lines && at < pending.length(); ++n) at = pending.find('\n', at) + 1;
      cut = at;
    }
    if (cut > 0) wxTextCtrl::AppendText(pending.substr(0, cut));
    pending.erase(0, cut);
  }
  dropfront = droptail = 0;
  shown = wxTextCtrl::GetLastPosition();
  writing = false;
}

void LogBox::Resync() {
  lengths.clear();
  lastkey.clear();
  repeats = 0;
  counting = false;
  const wxString text = wxTextCtrl::DoGetValue();
  size_t start = 0;
  for (size_t i = 0; i < text.length(); ++i)
    if (text[i] == '\n') {
      lengths.push_back(i + 1 - start);
      start = i + 1;
    }
  if (start < text.length()) lengths.push_back(text.length() - start);
}

wxString LogBox::GetValue() const {
  Settle();
  return wxTextCtrl::GetValue();
}

wxString LogBox::DoGetValue() const {
  Settle();
  return wxTextCtrl::DoGetValue();
}

bool LogBox::IsEmpty() const {
  Settle();
  return wxTextCtrl::IsEmpty();
}

int LogBox::GetLineLength(long line) const {
  Settle();
  return wxTextCtrl::GetLineLength(line);
}

wxString LogBox::GetLineText(long line) const {
  Settle();
  return wxTextCtrl::GetLineText(line);
}

int LogBox::GetNumberOfLines() const {
  Settle();
  return wxTextCtrl::GetNumberOfLines();
}

wxTextPos LogBox::GetLastPosition() const {
  Settle();
  return wxTextCtrl::GetLastPosition();
}

wxString LogBox::GetRange(long from, long to) const {
  Settle();
  return wxTextCtrl::GetRange(from, to);
}

void LogBox::WriteText(const wxString& text) {
  Settle();
  wxTextCtrl::WriteText(text);
}

void LogBox::Remove(long from, long to) {
  Settle();
  wxTextCtrl::Remove(from, to);
}

void LogBox::Replace(long from, long to, const wxString& value) {
  Settle();
  wxTextCtrl::Replace(from, to, value);
}

void LogBox::DoSetValue(const wxString& value, int flags) {
  Settle();
  wxTextCtrl::DoSetValue(value, flags);
}
