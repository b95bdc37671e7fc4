#include "platform/runtime/clock.hpp"

#include <time.h>

#include <limits>

namespace uvy::runtime {

std::int64_t epoch_ms_from_reading(std::int64_t seconds, std::int64_t nanoseconds) {
  if (seconds < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t ms = nanoseconds / 1000000;
  if (seconds > (kMax - ms) / 1000) return kMax;
  return seconds * 1000 + ms;
}

std::int64_t system_now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0;
  return epoch_ms_from_reading(ts.tv_sec, ts.tv_nsec);
}

WallClock system_wall_clock() { return &system_now_ms; }

std::chrono::nanoseconds system_monotonic_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

MonotonicClock system_monotonic_clock() { return &system_monotonic_now; }

}  // namespace uvy::runtime
