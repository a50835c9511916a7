// Bounded log boxes: trimming the oldest lines and folding repeated notices.
#include "ui/logbox.h"

#include <wx/textctrl.h>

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

void LogLines::Append(wxTextCtrl& box, const wxString& text, bool fold) {
  if (box.GetLastPosition() != end) Resync(box);
  if (!fold) {
    counting = false;
    lastkey.clear();
    repeats = 0;
    AppendLine(box, text);
    return;
  }
  wxString key = FoldKey(text);
  if (key == lastkey) {
    ++repeats;
  } else {
    lastkey = key;
    repeats = 1;
    counting = false;
  }
  if (repeats <= kShownRepeats) {
    AppendLine(box, text);
    return;
  }
  // Beyond the shown repeats, one line at the end counts the rest.
  if (counting) {
    size_t n = lengths.back();
    box.Remove(end - static_cast<long>(n), end);
    lengths.pop_back();
  }
  AppendLine(box, wxString::Format(wxS("Notification: The line above came %u more times."),
                                   repeats - kShownRepeats));
  counting = true;
}

void LogLines::AppendLine(wxTextCtrl& box, const wxString& line) {
  box.AppendText(line + wxS("\n"));
  // A line with line feeds of its own is several lines of the box.
  size_t start = 0;
  for (size_t i = 0; i < line.length(); ++i)
    if (line[i] == '\n') {
      lengths.push_back(i + 1 - start);
      start = i + 1;
    }
  lengths.push_back(line.length() - start + 1);
  Trim(box);
  end = box.GetLastPosition();
}

void LogLines::Resync(wxTextCtrl& box) {
  lengths.clear();
  lastkey.clear();
  repeats = 0;
  counting = false;
  const wxString text = box.GetValue();
  size_t start = 0;
  for (size_t i = 0; i < text.length(); ++i)
    if (text[i] == '\n') {
      lengths.push_back(i + 1 - start);
      start = i + 1;
    }
  if (start < text.length()) lengths.push_back(text.length() - start);
  end = box.GetLastPosition();
}

void LogLines::Trim(wxTextCtrl& box) {
  if (lengths.size() <= kKeep + kKeep / 5) return;
  long chars = 0;
  while (lengths.size() > kKeep) {
    chars += static_cast<long>(lengths.front());
    lengths.pop_front();
  }
  box.Remove(0, chars);
}
