#pragma once
// The tick count and the two ways of letting the event loop run inside a call.
#include <cstdint>
#include <functional>

namespace corvane::platform {

// Monotonic milliseconds.
std::uint64_t TickMs();
// Handles what is waiting once and returns.
void PumpOnce();
// Lets the loop run until done() holds; sleeps while nothing happens.
// A timeoutMs above 0 bounds the wait (false when it ran out).
bool PumpUntil(const std::function<bool()>& done, std::uint64_t timeoutMs = 0);

} // namespace corvane::platform
