// Drives the toolkit's event loop from a test until a condition holds.
#pragma once

#include <functional>

// Runs the event loop (socket events, timers, pending and idle events) until
// `cond` is true or `timeout_ms` has passed; returns the final value of `cond`.
bool PumpUntil(const std::function<bool()>& cond, int timeout_ms = 3000);
// Runs the event loop for `ms` milliseconds.
void PumpFor(int ms);
