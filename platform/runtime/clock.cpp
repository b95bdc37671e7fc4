#include "platform/runtime/clock.hpp"

#include <time.h>

#include <limits>

namespace uvy::runtime {

std::int64_t system_now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t sec = ts.tv_sec;
  const std::int64_t ms = ts.tv_nsec / 1000000;
  if (sec > (kMax - ms) / 1000) return kMax;
  return sec * 1000 + ms;
}

WallClock system_wall_clock() { return &system_now_ms; }

std::chrono::nanoseconds system_monotonic_now() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

MonotonicClock system_monotonic_clock() { return &system_monotonic_now; }

}  // namespace uvy::runtime
