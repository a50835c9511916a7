/*
 * Writes trace lines to standard error, stamped by a replaceable millisecond clock or, while none
 * is set, by the UTC wall clock.
 */
#include "net/trace.h"

#include <cstdio>
#include <cstdlib>
#include <wx/time.h>

namespace parlivox {
namespace {
long long (*traceclock)(void*) = nullptr;
void* tracecontext = nullptr;
}  // namespace

void SetTraceClock(long long (*clock)(void*), void* context) {
  traceclock = clock;
  tracecontext = context;
}

bool Tracing() {
  // The environment is read once, on the first call; a later change has no effect.
  static const bool on = std::getenv("PARLIVOX_TRACE") != nullptr;
  return on;
}

void TraceLine(const wxString& who, const wxString& what) {
  const long long now = traceclock ? traceclock(tracecontext) : wxGetUTCTimeMillis().GetValue();
  // Seconds and zero-padded milliseconds: 5007 prints as 5.007.
  std::fprintf(stderr, "%lld.%03lld %s: %s\n", now / 1000, now % 1000, static_cast<const char*>(who.utf8_str()),
               static_cast<const char*>(what.utf8_str()));
  std::fflush(stderr);
}
}  // namespace parlivox
