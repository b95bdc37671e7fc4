#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace uvy::runtime {

// Wall-clock time in epoch milliseconds. Components hold one of these instead of reading the
// system clock, so tests can set the time; copies are cheap and callable from any thread.
using WallClock = std::function<std::int64_t()>;

// Monotonic time since an arbitrary origin; never steps back.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

// A reading of seconds and nanoseconds in epoch milliseconds: 0 before 1970, saturating at the
// largest i64.
std::int64_t epoch_ms_from_reading(std::int64_t seconds, std::int64_t nanoseconds);

// CLOCK_REALTIME in epoch milliseconds: 0 before 1970, saturating at the largest i64.
std::int64_t system_now_ms();
WallClock system_wall_clock();

std::chrono::nanoseconds system_monotonic_now();
MonotonicClock system_monotonic_clock();

}  // namespace uvy::runtime
