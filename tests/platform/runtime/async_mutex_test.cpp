#include "platform/runtime/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <vector>

#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/wake_signal.hpp"
#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

// One worker runs spawned tasks in spawn order, so waiters queue in a known order.
class AsyncMutexTest : public RuntimeFixture {
 protected:
  AsyncMutexTest() : RuntimeFixture(RuntimeOptions{.worker_threads = 1}) {}

  // Marks the point where every task spawned before it has run up to its first wait.
  void settle() {
    runtime.block_on([]() -> asio::awaitable<void> { co_return; }());
  }

  AsyncMutex mutex;
  std::mutex order_mutex;
  std::vector<int> order;
};

asio::awaitable<void> hold_until(AsyncMutex& mutex, WakeSignal release) {
  auto guard = co_await mutex.lock();
  co_await release.wait();
}

asio::awaitable<void> take_in_turn(AsyncMutex& mutex, std::mutex& order_mutex,
                                   std::vector<int>& order, int id) {
  auto guard = co_await mutex.lock();
  std::lock_guard lock(order_mutex);
  order.push_back(id);
}

TEST_F(AsyncMutexTest, WaitersGetTheLockInTheOrderTheyAsked) {
  WakeSignal release;
  auto holder = runtime.spawn(hold_until(mutex, release));
  std::vector<TaskHandle<void>> waiters;
  for (int id = 1; id <= 4; ++id) {
    waiters.push_back(runtime.spawn(take_in_turn(mutex, order_mutex, order, id)));
  }
  settle();
  EXPECT_FALSE(mutex.try_lock().has_value());
  release.raise();
  for (auto& waiter : waiters) ASSERT_TRUE(waiter.join_blocking().has_value());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock().has_value());
}

TEST_F(AsyncMutexTest, AbortedWaiterLeavesTheQueueAndAbortedHolderUnlocks) {
  WakeSignal never;
  auto holder = runtime.spawn(hold_until(mutex, never));
  auto skipped = runtime.spawn(take_in_turn(mutex, order_mutex, order, 1));
  auto next = runtime.spawn(take_in_turn(mutex, order_mutex, order, 2));
  settle();
  skipped.abort();
  EXPECT_EQ(skipped.join_blocking(), std::unexpected(Aborted{}));
  // The holder unwinds on abort, which hands the lock past the aborted waiter.
  holder.abort();
  EXPECT_EQ(holder.join_blocking(), std::unexpected(Aborted{}));
  ASSERT_TRUE(next.join_blocking().has_value());
  EXPECT_EQ(order, std::vector<int>{2});
}

TEST(AsyncMutex, KeepsTasksOnManyThreadsApartAcrossWaits) {
  Runtime runtime(RuntimeOptions{.worker_threads = 4});
  AsyncMutex mutex;
  int inside = 0;
  int overlaps = 0;
  int total = 0;
  auto worker = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 300; ++i) {
      auto guard = co_await mutex.lock();
      if (++inside != 1) ++overlaps;
      // Let other threads run while the lock is held.
      co_await asio::post(asio::use_awaitable);
      ++total;
      --inside;
    }
  };
  std::vector<TaskHandle<void>> tasks;
  for (int t = 0; t < 6; ++t) tasks.push_back(runtime.spawn(worker()));
  for (auto& task : tasks) ASSERT_TRUE(task.join_blocking().has_value());
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, 6 * 300);
}

}  // namespace
}  // namespace uvy::runtime
