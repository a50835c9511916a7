// The one font of every window: 9-point swiss "Segoe UI" (the toolkit substitutes
// its own face where that one is missing).
#pragma once

#include <wx/font.h>

inline wxFont WindowFont() {
  return wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxS("Segoe UI"));
}
