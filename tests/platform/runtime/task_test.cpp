#include "platform/runtime/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/thread_name.hpp"
#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

using Task = RuntimeFixture;

TEST_F(Task, JoinGivesTheValueToATaskAndToAPlainThread) {
  auto twice = [](int x) -> asio::awaitable<int> {
    co_await asio::post(asio::use_awaitable);
    co_return 2 * x;
  };
  auto first = runtime.spawn(twice(21));
  auto second = runtime.spawn(twice(5));
  const auto joined = runtime.block_on([&]() -> asio::awaitable<int> {
    auto result = co_await first.join();
    co_return result.value_or(-1);
  }());
  EXPECT_EQ(joined, TaskResult<int>(42));
  EXPECT_EQ(second.join_blocking(), TaskResult<int>(10));
  EXPECT_TRUE(second.is_finished());
}

// Owns a sentinel and takes a moment to let it go, so a join that comes too early sees it.
struct SlowRelease {
  std::shared_ptr<int> held;
  explicit SlowRelease(std::shared_ptr<int> p) : held(std::move(p)) {}
  SlowRelease(SlowRelease&&) = default;
  ~SlowRelease() {
    if (held) std::this_thread::sleep_for(2ms);
  }
};

TEST_F(Task, JoinedTaskHasReleasedWhatItOwned) {
  auto holder = [](SlowRelease owned, std::shared_ptr<Sleeper> sleeper,
                   bool wait) -> asio::awaitable<int> {
    co_await asio::post(asio::use_awaitable);
    if (wait) co_await sleeper->sleep(300s);
    co_return *owned.held;
  };
  for (int i = 0; i < 10; ++i) {
    auto held = std::make_shared<int>(i);
    std::weak_ptr<int> watch = held;
    const bool aborted = i % 2 == 1;
    auto handle = runtime.spawn(holder(SlowRelease(std::move(held)), sleeper, aborted));
    if (aborted) handle.abort();
    ASSERT_EQ(handle.join_blocking().has_value(), !aborted);
    ASSERT_TRUE(watch.expired()) << "round " << i;
  }
}

TEST_F(Task, ExceptionIsLoggedAndRethrownToTheJoiner) {
  log::ScopedCapture capture;
  auto failing = []() -> asio::awaitable<int> {
    co_await asio::post(asio::use_awaitable);
    throw std::runtime_error("boom");
  };
  auto handle = runtime.spawn(failing());
  EXPECT_THROW(handle.join_blocking(), std::runtime_error);
  EXPECT_TRUE(capture->contains("a task ended with an exception: boom"));
}

TEST_F(Task, TasksRunOnNamedWorkerThreads) {
  auto name = runtime.block_on([]() -> asio::awaitable<std::string> { co_return thread_name(); }());
  EXPECT_EQ(name, TaskResult<std::string>("uvy-rt-worker"));
}

using TaskAbort = RuntimeFixture;

TEST_F(TaskAbort, AbortEndsAWaitAndJoinSaysAborted) {
  auto sleepy = [](std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<int> {
    co_await sleeper->sleep(300s);
    co_return 1;
  };
  auto handle = runtime.spawn(sleepy(sleeper));
  ASSERT_TRUE(sleeper->wait_armed(1));
  handle.abort();
  EXPECT_EQ(handle.join_blocking(), std::unexpected(Aborted{}));
  // The aborted sleep disarmed its timer.
  EXPECT_EQ(sleeper->armed(), 0u);
}

TEST_F(TaskAbort, AbortBeforeTheTaskFirstRanStillEndsIt) {
  // Stress the window between spawn and the task's first step.
  for (int i = 0; i < 200; ++i) {
    auto sleepy = [](std::shared_ptr<Sleeper> sleeper) -> asio::awaitable<void> {
      co_await sleeper->sleep(300s);
    };
    auto handle = runtime.spawn(sleepy(sleeper));
    handle.abort();
    ASSERT_EQ(handle.join_blocking(), std::unexpected(Aborted{}));
  }
  EXPECT_EQ(sleeper->armed(), 0u);
}

TEST_F(TaskAbort, AbortAfterTheEndKeepsTheValue) {
  auto quick = []() -> asio::awaitable<int> { co_return 7; };
  auto handle = runtime.spawn(quick());
  while (!handle.is_finished()) std::this_thread::yield();
  handle.abort();
  EXPECT_EQ(handle.join_blocking(), TaskResult<int>(7));
}

TEST_F(TaskAbort, AbortingTheJoinerLeavesTheJoinedTaskRunning) {
  auto [tx, rx] = channel<int>();
  auto target_body = [](Receiver<int> rx) -> asio::awaitable<int> {
    auto item = co_await rx.receive();
    co_return item.value_or(-1);
  };
  auto target = std::make_shared<TaskHandle<int>>(runtime.spawn(target_body(std::move(rx))));
  auto joiner_body = [](std::shared_ptr<TaskHandle<int>> target) -> asio::awaitable<void> {
    (void)co_await target->join();
  };
  auto joiner = runtime.spawn(joiner_body(target));
  joiner.abort();
  EXPECT_EQ(joiner.join_blocking(), std::unexpected(Aborted{}));
  EXPECT_FALSE(target->is_finished());
  tx.send(3);
  EXPECT_EQ(target->join_blocking(), TaskResult<int>(3));
}

TEST(RuntimeShutdown, UnfinishedTasksAreUnwoundAndFreed) {
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  {
    Runtime runtime;
    // A task that owns the sender of the channel it waits on: only shutdown can end it.
    auto self_waiting = [](std::shared_ptr<int> held,
                           OneshotSender<bool> started) -> asio::awaitable<void> {
      auto [tx, rx] = channel<int>();
      started.send(true);
      (void)co_await rx.receive();
      (void)held;
    };
    auto timer_waiting = [](std::shared_ptr<int> held, std::shared_ptr<Sleeper> sleeper,
                            OneshotSender<bool> started) -> asio::awaitable<void> {
      started.send(true);
      co_await sleeper->sleep(300s);
      (void)held;
    };
    auto [first_tx, first_rx] = oneshot<bool>();
    auto [second_tx, second_rx] = oneshot<bool>();
    runtime.spawn_detached(self_waiting(sentinel, std::move(first_tx)));
    runtime.spawn_detached(timer_waiting(sentinel, runtime.sleeper(), std::move(second_tx)));
    sentinel.reset();
    // Each task parks in the same step that sent this, and stopping lets a running step end.
    ASSERT_TRUE(first_rx.wait_for(*runtime.sleeper(), 2s).has_value());
    ASSERT_TRUE(second_rx.wait_for(*runtime.sleeper(), 2s).has_value());
  }
  EXPECT_TRUE(watch.expired());
}

TEST(RuntimeShutdown, BlockingCallAndTaskHandleOutliveTheRuntime) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::promise<void> done;
  TaskHandle<void> caller;
  {
    Runtime runtime;
    auto body = [](Runtime& runtime, std::shared_future<void> released, std::promise<void>* entered,
                   std::promise<void>* done) -> asio::awaitable<void> {
      auto call = [released, entered, done] {
        entered->set_value();
        released.wait();
        done->set_value();
      };
      co_await runtime.run_blocking(std::move(call));
    };
    caller = runtime.spawn(body(runtime, released, &entered, &done));
    entered.get_future().wait();
  }
  // The call ends after its runtime is gone; it must not touch what went with it.
  auto finished = done.get_future();
  release.set_value();
  finished.wait();
  caller.abort();
  EXPECT_FALSE(caller.is_finished());
}

TEST(ThreadName, CutToFifteenBytesBetweenCharacters) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"uvy-tracker", "uvy-tracker"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      // "é" takes bytes 15 and 16, so the cut falls before it.
      {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      set_thread_name(c.given);
      seen = thread_name();
    }).join();
    EXPECT_EQ(seen, c.expected) << c.given;
  }
}

}  // namespace
}  // namespace uvy::runtime
