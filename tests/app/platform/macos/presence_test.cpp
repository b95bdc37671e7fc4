#include "app/platform/macos/presence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/sim/desktop.hpp"

namespace uvy::app {
namespace {

struct PresenceFixture : ::testing::Test {
  std::shared_ptr<std::atomic<std::int64_t>> now =
      std::make_shared<std::atomic<std::int64_t>>(1000);
  runtime::WallClock clock = [now = now] { return now->load(); };
  sim::SimDesktop desktop{clock};
  SharedPresenceState state = std::make_shared<PresenceState>(clock);
  int wakes = 0;

  void SetUp() override {
    register_presence_observers(desktop.workspace_centre(), desktop.distributed_centre(), state);
  }
  void at(std::int64_t ms) { now->store(ms); }
};

using MacIdle = PresenceFixture;

TEST_F(MacIdle, ConvertsSaturatesAndRefusesReadingsThatAreNoTime) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  const auto unavailable = PlatformError::unavailable("CGEventSourceSecondsSinceLastEventType");
  struct Case {
    double seconds;
    std::expected<std::int64_t, PlatformError> expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {1.5, 1500},
      {179.9999, 179999},
      {9.3e15, kMax},
      {1e300, kMax},
      {std::numeric_limits<double>::max(), kMax},
      {-0.001, std::unexpected(unavailable)},
      {std::nan(""), std::unexpected(unavailable)},
      {std::numeric_limits<double>::infinity(), std::unexpected(unavailable)},
      {-std::numeric_limits<double>::infinity(), std::unexpected(unavailable)},
  };
  MacPresenceProbe probe(state, desktop);
  for (const auto& c : cases) {
    desktop.set_idle_seconds(c.seconds);
    EXPECT_EQ(probe.idle_ms(), c.expected) << c.seconds;
  }
}

using PresenceObservers = PresenceFixture;

TEST_F(PresenceObservers, RegisterOnTheRightCentresAndKeepTheSessionState) {
  EXPECT_EQ(desktop.workspace_centre().observers(os::kWillSleepNotification), 1u);
  EXPECT_EQ(desktop.workspace_centre().observers(os::kDidWakeNotification), 1u);
  EXPECT_EQ(desktop.distributed_centre().observers(os::kScreenLockedNotification), 1u);
  EXPECT_EQ(desktop.distributed_centre().observers(os::kScreenUnlockedNotification), 1u);

  MacPresenceProbe probe(state, desktop);
  EXPECT_EQ(probe.session_state(), SessionState::Active);
  desktop.lock();
  EXPECT_EQ(probe.session_state(), SessionState::Locked);
  desktop.sleep();
  EXPECT_EQ(probe.session_state(), SessionState::Asleep);  // asleep wins over locked
  desktop.wake();
  EXPECT_EQ(probe.session_state(), SessionState::Locked);
  desktop.unlock();
  EXPECT_EQ(probe.session_state(), SessionState::Active);
}

TEST_F(PresenceObservers, OnlyTheLastSleepGapIsHandedOutAndOnlyOnce) {
  MacPresenceProbe probe(state, desktop);
  at(10'000);
  desktop.sleep();
  at(20'000);
  desktop.wake();
  at(30'000);
  desktop.sleep();
  at(35'000);
  desktop.sleep();  // a second will-sleep: the later time wins
  at(50'000);
  desktop.wake();
  EXPECT_EQ(probe.take_sleep_gap(), (SleepGap{35'000, 50'000}));
  EXPECT_EQ(probe.take_sleep_gap(), std::nullopt);

  at(60'000);
  desktop.wake();  // no sleep before it: no gap, and not asleep
  EXPECT_EQ(probe.take_sleep_gap(), std::nullopt);
  EXPECT_EQ(probe.session_state(), SessionState::Active);
}

TEST_F(PresenceObservers, WakeTheTrackerOnlyOnceItHasRegistered) {
  desktop.lock();  // before the tracker: the state changes, nobody is woken
  EXPECT_TRUE(state->locked);
  EXPECT_TRUE(state->wake_callback.set([this] { ++wakes; }));
  EXPECT_FALSE(state->wake_callback.set([] { FAIL() << "a second callback replaced the first"; }));
  desktop.unlock();
  desktop.sleep();
  desktop.wake();
  EXPECT_EQ(wakes, 3);
}

TEST_F(PresenceObservers, APoisonedLockLosesOnlyTheSleepGap) {
  desktop.sleep();
  state->asleep_since.poison_for_test();
  desktop.wake();
  EXPECT_FALSE(state->asleep);
  EXPECT_EQ(mac_take_sleep_gap(*state), std::nullopt);

  auto other = std::make_shared<PresenceState>(clock);
  other->sleep_gap.poison_for_test();
  on_will_sleep(*other);
  on_did_wake(*other);
  EXPECT_EQ(mac_take_sleep_gap(*other), std::nullopt);
  EXPECT_FALSE(other->asleep);
}

TEST(SharedPresence, CanBeReplacedForOneTest) {
  const SharedPresenceState process = shared_presence_state();
  EXPECT_EQ(shared_presence_state(), process);
  {
    auto mine = std::make_shared<PresenceState>();
    ScopedPresenceState scoped(mine);
    EXPECT_EQ(shared_presence_state(), mine);
  }
  EXPECT_EQ(shared_presence_state(), process);
}

}  // namespace
}  // namespace uvy::app
