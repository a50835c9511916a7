// The user's settings file: the few choices that the program keeps from one run to the
// next ($XDG_CONFIG_HOME/parlivox/parlivox.conf, else ~/.config/parlivox/parlivox.conf).
#pragma once

#include <wx/string.h>

namespace parlivox {

// A yes/no choice; `fallback` when it was never stored or the file cannot be read.
bool ReadSetting(const wxString& key, bool fallback);
// Stores it and writes the file at once. A file that cannot be written is not the
// user's problem at that moment: the choice still holds for this run.
void WriteSetting(const wxString& key, bool value);

}  // namespace parlivox
