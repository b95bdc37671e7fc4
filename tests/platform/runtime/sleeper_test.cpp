#include "platform/runtime/sleeper.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

TEST(VirtualSleeper, FiresDueTimersInDeadlineOrderEachAtItsOwnTime) {
  VirtualSleeper sleeper;
  std::vector<std::pair<int, std::chrono::nanoseconds>> fired;
  auto record = [&](int tag) { return [&, tag] { fired.emplace_back(tag, sleeper.now()); }; };
  sleeper.arm(60s, record(3));
  sleeper.arm(5s, record(1));
  sleeper.arm(5s, record(2));
  const auto cancelled = sleeper.arm(10s, record(99));
  sleeper.arm(300s, record(4));
  sleeper.cancel(cancelled);

  sleeper.advance(59s);
  EXPECT_EQ(fired, (std::vector<std::pair<int, std::chrono::nanoseconds>>{{1, 5s}, {2, 5s}}));
  EXPECT_EQ(sleeper.now(), 59s);
  sleeper.advance(241s);
  EXPECT_EQ(fired.size(), 4u);
  EXPECT_EQ(fired[2], std::make_pair(3, std::chrono::nanoseconds(60s)));
  EXPECT_EQ(fired[3], std::make_pair(4, std::chrono::nanoseconds(300s)));
  EXPECT_EQ(sleeper.armed(), 0u);
}

TEST(VirtualSleeper, DueTimerFiresAtOnceAndClocksFollowVirtualTime) {
  VirtualSleeper sleeper;
  bool fired = false;
  sleeper.arm(0s, [&] { fired = true; });
  EXPECT_TRUE(fired);

  const auto monotonic = sleeper.monotonic_clock();
  const auto wall = sleeper.wall_clock(1'700'000'000'000);
  const auto near_max = sleeper.wall_clock(std::numeric_limits<std::int64_t>::max() - 10);
  sleeper.advance(1500ms);
  EXPECT_EQ(monotonic(), 1500ms);
  EXPECT_EQ(wall(), 1'700'000'001'500);
  EXPECT_EQ(near_max(), std::numeric_limits<std::int64_t>::max());
}

TEST(VirtualSleeper, WaitArmedSeesATimerArmedFromAnotherThread) {
  VirtualSleeper sleeper;
  std::thread armer([&] { sleeper.arm(1s, [] {}); });
  EXPECT_TRUE(sleeper.wait_armed(1));
  armer.join();
  EXPECT_FALSE(sleeper.wait_armed(2, 1ms));
}

using Sleep = RuntimeFixture;

TEST_F(Sleep, TaskSleepsFiveMinutesOfVirtualTime) {
  auto sleepy = [](std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<std::chrono::nanoseconds> {
    co_await sleeper->sleep(300s);
    co_return sleeper->now();
  };
  auto handle = runtime.spawn(sleepy(sleeper));
  advance_when_armed(299s);
  EXPECT_TRUE(stays_unfinished(handle));
  sleeper->advance(1s);
  EXPECT_EQ(handle.join_blocking(), TaskResult<std::chrono::nanoseconds>(300s));
}

TEST_F(Sleep, RealSleeperSleeps) {
  auto real = runtime.sleeper();
  const auto start = real->now();
  runtime.block_on(
      [](std::shared_ptr<Sleeper> s) -> asio::awaitable<void> { co_await s->sleep(20ms); }(real));
  EXPECT_GE(real->now() - start, 20ms);
}

}  // namespace
}  // namespace uvy::runtime
