#pragma once
// Deadlines for waits on a port: every wait is a poll() (or its Windows
// counterpart) that may last at most until a point of the steady clock.
#include <algorithm>
#include <chrono>

namespace kv {

using SteadyClock = std::chrono::steady_clock;

// The point `ms` milliseconds from now (a negative count is now).
inline SteadyClock::time_point DeadlineIn(int ms) {
    return SteadyClock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

// Whole milliseconds until t, rounded up so that a wait of that length
// reaches t; 0 once t has passed, and never more than an int holds.
inline int MsUntil(SteadyClock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - SteadyClock::now()).count();
    return int(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

}  // namespace kv
