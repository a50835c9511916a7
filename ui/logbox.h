// A log box that stays small: the most recent lines only, and a notice repeated
// many times in a row folded into one counting line.
#pragma once

#include <cstddef>
#include <deque>
#include <wx/string.h>

class wxTextCtrl;

class LogLines {
 public:
  // Lines kept; the oldest go in batches once the box holds a fifth more.
  static constexpr size_t kKeep = 5000;
  // A notice shown this many times in a row is shown once more only as a count.
  static constexpr unsigned kShownRepeats = 10;

  // Appends `text` and a line feed. With `fold`, a line that differs from the one
  // before only in its numbers counts as a repeat of it (chat lines never fold).
  void Append(wxTextCtrl& box, const wxString& text, bool fold = true);

 private:
  void AppendLine(wxTextCtrl& box, const wxString& line);
  void Trim(wxTextCtrl& box);
  // Someone else changed the box (cleared or edited it): start counting afresh.
  void Resync(wxTextCtrl& box);

  std::deque<size_t> lengths;  // characters of each shown line, its line feed included
  wxString lastkey;            // the last folding line without its digits
  unsigned repeats = 0;        // times lastkey came in a row
  bool counting = false;       // the last shown line is the count of folded repeats
  long end = 0;                // where the box ended after our last change
};
