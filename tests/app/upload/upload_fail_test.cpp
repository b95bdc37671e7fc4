#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include "app/upload/upload.hpp"

namespace uvy::app {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(UploadFail, DelayLiesBetweenHalfTheCapAndTheCap) {
  // The cap for the failure after `attempts` earlier ones.
  const std::int64_t caps[] = {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
  for (std::uint32_t attempts = 0; attempts < 8; ++attempts) {
    for (const double r : {0.0, 0.5, 0.999999999, 1.0}) {
      UploadState state;
      state.attempts = attempts;
      const CycleOutcome outcome = upload_fail(state, "timed out", kNow, r);
      EXPECT_EQ(outcome, (CycleOutcome{true, "timed out"}));
      EXPECT_EQ(state.attempts, attempts + 1);
      const std::int64_t cap = caps[attempts];
      const std::int64_t expected = cap / 2 + static_cast<std::int64_t>(cap / 2 * r);
      EXPECT_EQ(*state.retry_at - kNow, expected) << attempts << " " << r;
    }
  }
}

TEST(UploadFail, EdgesOfTheCountTheJitterAndTheClock) {
  UploadState state;
  state.attempts = std::numeric_limits<std::uint32_t>::max();
  upload_fail(state, "x", kNow, 0.0);
  EXPECT_EQ(state.attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(*state.retry_at, kNow + 150000);

  state = UploadState{};
  upload_fail(state, "x", kNow, -3.0);
  EXPECT_EQ(*state.retry_at, kNow + 2500);
  upload_fail(state = UploadState{}, "x", kNow, 7.0);
  EXPECT_EQ(*state.retry_at, kNow + 5000);
  upload_fail(state = UploadState{}, "x", kNow, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(*state.retry_at, kNow + 2500);
  upload_fail(state = UploadState{}, "x", kMax - 10, 1.0);
  EXPECT_EQ(*state.retry_at, kMax);
  upload_fail(state = UploadState{}, "x", 0, 0.0);  // a clock before 1970 reads 0
  EXPECT_EQ(*state.retry_at, 2500);
}

TEST(RandomUnit, UniformInZeroToOneFromFiftyThreeBits) {
  auto fixed = [](std::uint64_t bits) {
    return [bits](std::span<std::uint8_t> out) {
      std::memcpy(out.data(), &bits, std::min(out.size(), sizeof bits));
      return true;
    };
  };
  EXPECT_EQ(random_unit(fixed(0)), 0.0);
  EXPECT_EQ(random_unit(fixed(~std::uint64_t{0})), 1.0 - 0x1.0p-53);
  EXPECT_EQ(random_unit(fixed(std::uint64_t{1} << 63)), 0.5);
  EXPECT_EQ(random_unit([](std::span<std::uint8_t>) { return false; }), 0.0);

  // Drawn per call from the system's source: spread over the whole interval.
  const runtime::RandomSource system = runtime::system_random_source();
  int low = 0, high = 0;
  for (int i = 0; i < 2000; ++i) {
    const double r = random_unit(system);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    if (r < 0.25) ++low;
    if (r >= 0.75) ++high;
  }
  EXPECT_GT(low, 350);
  EXPECT_GT(high, 350);
}

}  // namespace
}  // namespace uvy::app
