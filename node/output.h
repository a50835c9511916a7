// The node's standard output: one line per notice, flushed at once.
#pragma once

#include <string>
#include <wx/string.h>

// Writes `text` as one line. What peers put into a notice (names, hosts) comes from
// the network: line breaks become spaces and other control characters '?', so that no
// peer can forge a line of the node's log or drive the terminal that shows it.
void PrintLine(const wxString& text);
// The same line, as PrintLine writes it (without its line feed).
std::string OneLine(const wxString& text);
