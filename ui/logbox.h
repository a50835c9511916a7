// A log box that stays small and cheap to write: the most recent lines only, a notice
// repeated many times in a row folded into one counting line, and lines written to the
// screen together once per turn of the event loop.
#pragma once

#include <cstddef>
#include <deque>
#include <wx/string.h>
#include <wx/textctrl.h>

class LogBox : public wxTextCtrl {
 public:
  // Lines kept; the oldest go in batches once the box holds a fifth more.
  static constexpr size_t kKeep = 5000;
  // A notice shown this many times in a row is shown once more only as a count.
  static constexpr unsigned kShownRepeats = 10;

  // A read-only multiline box.
  LogBox(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, const wxString& name);

  // Appends `text` and a line feed. With `fold`, a line that differs from the one
  // before only in its numbers counts as a repeat of it (chat lines never fold).
  //
  // Lines do not go to the screen at once. Every write to the toolkit's text view costs
  // about the same however little it writes (the view moves its cursor and scrolls), and
  // the view lays out the lines it was given in one go of up to 2000 lines, which a
  // flood of notices turns into stalls of a tenth of a second and more. So lines wait,
  // and the idle time of the event loop writes them, at most kBatchLines at once, with
  // the toolkit's layout of each batch in between. Lines that the bound drops while
  // they wait never reach the screen. Whoever reads the box sees every line at once all
  // the same: each read below writes what waits first.
  void Append(const wxString& text, bool fold = true);
  static constexpr size_t kBatchLines = 100;
  // Writes what waits now, or its first `lines` lines (0: all).
  void Flush(size_t lines = 0);
  // What the toolkit shows now, without writing what waits.
  wxString OnScreen() const { return wxTextCtrl::DoGetValue(); }
  // Lines or trims wait to be written.
  bool Waiting() const { return !pending.empty() || dropfront > 0 || droptail > 0; }

  wxString GetValue() const override;
  bool IsEmpty() const override;
  int GetLineLength(long line) const override;
  wxString GetLineText(long line) const override;
  int GetNumberOfLines() const override;
  wxTextPos GetLastPosition() const override;
  wxString GetRange(long from, long to) const override;
  // Changes from elsewhere apply to every line, those waiting included.
  void WriteText(const wxString& text) override;
  void Remove(long from, long to) override;
  void Replace(long from, long to, const wxString& value) override;

 protected:
  wxString DoGetValue() const override;
  void DoSetValue(const wxString& value, int flags) override;

 private:
  void AddLine(const wxString& line);
  // Takes back the last line (the count of folded repeats).
  void DropLast();
  void Trim();
  // Someone else changed the box (cleared or edited it): start counting afresh.
  void Resync();
  void Settle() const { const_cast<LogBox*>(this)->Flush(); }
  void OnIdle(wxIdleEvent& event);

  std::deque<size_t> lengths;  // characters of each line, its line feed included
  wxString lastkey;            // the last folding line without its digits
  unsigned repeats = 0;        // times lastkey came in a row
  bool counting = false;       // the last line is the count of folded repeats

  // The lines are those on the screen, less `dropfront` characters at the start and
  // `droptail` at the end, followed by `pending`.
  long shown = 0;  // characters on the screen after the last write
  long dropfront = 0;
  long droptail = 0;
  wxString pending;
  bool writing = false;  // inside Flush: reads go straight to the toolkit
};
