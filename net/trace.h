// A developer's trace of what a peer does, for runs of many peers that go wrong only
// now and then: with PARLIVOX_TRACE set in the environment, each call writes one line
// to standard error, stamped with the wall clock in milliseconds so that the traces of
// several processes can be merged. Without it, a call costs one test of a flag.
#pragma once

#include <wx/string.h>

namespace parlivox {
bool Tracing();
void TraceLine(const wxString& who, const wxString& what);
// Stamps trace lines with another clock (a simulation's, in ms) instead of the wall clock.
void SetTraceClock(long long (*clock)(void*), void* context);
}  // namespace parlivox

#define PARLIVOX_TRACE(who, what)                            \
  do {                                                       \
    if (::parlivox::Tracing()) ::parlivox::TraceLine(who, what); \
  } while (0)
