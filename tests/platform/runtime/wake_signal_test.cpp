#include "platform/runtime/wake_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

using WakeSignalTest = RuntimeFixture;

constexpr int kRounds = 3000;

asio::awaitable<bool> wait_up_to(WakeSignal wake, std::shared_ptr<Sleeper> sleeper,
                                 std::chrono::nanoseconds timeout) {
  co_return co_await wake.wait_for(*sleeper, timeout);
}

TEST_F(WakeSignalTest, RaisesWhileNobodyWaitsMergeIntoOneWait) {
  WakeSignal wake;
  std::thread raiser([wake] {
    wake.raise();
    wake.raise();
  });
  raiser.join();
  wake.raise();
  EXPECT_EQ(runtime.block_on(wait_up_to(wake, sleeper, 60s)), TaskResult<bool>(true));
  // The three raises were one permit: the next wait runs its full minute.
  auto second = runtime.spawn(wait_up_to(wake, sleeper, 60s));
  advance_when_armed(59s);
  EXPECT_TRUE(stays_unfinished(second));
  sleeper->advance(1s);
  EXPECT_EQ(second.join_blocking(), TaskResult<bool>(false));
}

TEST_F(WakeSignalTest, RaiseDuringTheWaitWakesIt) {
  WakeSignal wake;
  auto waiting = runtime.spawn(wait_up_to(wake, sleeper, 300s));
  ASSERT_TRUE(sleeper->wait_armed(1));
  wake.raise();
  EXPECT_EQ(waiting.join_blocking(), TaskResult<bool>(true));
  EXPECT_EQ(sleeper->armed(), 0u);
}

TEST_F(WakeSignalTest, RaiseFromAnotherThreadAsTheWaitStartsIsNeverLost) {
  // The raiser fires the moment the waiter finished its previous wait, so each raise lands just
  // as the next wait starts: before, during or after its check. A lost raise leaves the waiter
  // stuck, which the bounded watch below reports.
  WakeSignal wake;
  std::atomic<int> finished_rounds{0};
  std::atomic<bool> stop{false};
  auto waiter = [](WakeSignal wake, std::atomic<int>& finished_rounds) -> asio::awaitable<void> {
    for (int round = 0; round < kRounds; ++round) {
      co_await wake.wait();
      finished_rounds.store(round + 1);
    }
  };
  auto handle = runtime.spawn(waiter(wake, finished_rounds));
  std::thread raiser([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (finished_rounds.load() < round) {
        if (stop.load()) return;
        std::this_thread::yield();
      }
      wake.raise();
    }
  });
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (finished_rounds.load() < kRounds && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  raiser.join();
  EXPECT_EQ(finished_rounds.load(), kRounds);
  handle.abort();
  (void)handle.join_blocking();
}

}  // namespace
}  // namespace uvy::runtime
