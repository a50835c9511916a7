#include "node/output.h"

#include <cstdio>
#include <string>

std::string OneLine(const wxString& text) {
  wxString line;
  line.reserve(text.length());
  for (wxUniChar c : text) {
    const auto v = c.GetValue();
    if (v == '\n' || v == '\r' || v == '\t')
      line += wxS(' ');
    else if (v < 0x20 || (v >= 0x7F && v < 0xA0) || v == 0x2028 || v == 0x2029)
      line += wxS('?');
    else
      line += c;
  }
  // A notice that ended in a line break would leave a space at the end.
  line.Trim(true);
  return line.utf8_string();
}

void PrintLine(const wxString& text) {
  std::string line = OneLine(text);
  line += '\n';
  // A closed or full standard output must not stop the node: the line is lost.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
