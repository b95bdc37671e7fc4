#include "platform/runtime/clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace uvy::runtime {
namespace {

TEST(WallClockReading, ZeroBefore1970AndSaturating) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t ms;
  };
  const Case cases[] = {
      {-1, 999999999, 0},
      {std::numeric_limits<std::int64_t>::min(), 0, 0},
      {0, 0, 0},
      {0, 999999, 0},
      {1, 500000000, 1500},
      {1700000000, 123999999, 1700000000123},
      {kMax / 1000, 806999999, kMax - 1},
      {kMax / 1000, 807000000, kMax},
      {kMax / 1000, 999999999, kMax},
      {kMax / 1000 + 1, 0, kMax},
      {kMax, 0, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(epoch_ms_from_reading(c.seconds, c.nanoseconds), c.ms)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

}  // namespace
}  // namespace uvy::runtime
