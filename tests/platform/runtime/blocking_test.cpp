#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/thread_name.hpp"
#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

// Lets a test see how many blocking calls run at the same time.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool open = false;

  // Blocks like a slow keychain call until the test opens the gate (bounded in real time).
  bool pass() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    changed.notify_all();
    const bool opened = changed.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
    --running;
    return opened;
  }
  bool wait_running(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return running >= count; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

asio::awaitable<bool> pass_gate(Runtime& runtime, std::shared_ptr<Gate> gate) {
  auto call = [gate] { return gate->pass(); };
  co_return co_await runtime.run_blocking(std::move(call));
}

TEST(RuntimeBlocking, PoolGrowsWhileAllThreadsAreBusyAndShrinksWhenIdle) {
  Runtime runtime(RuntimeOptions{.blocking_keep_alive = std::chrono::milliseconds(30)});
  auto gate = std::make_shared<Gate>();
  std::vector<TaskHandle<bool>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(runtime.spawn(pass_gate(runtime, gate)));
  // Five calls block at once only if the pool made a thread for each.
  ASSERT_TRUE(gate->wait_running(5));
  EXPECT_EQ(runtime.blocking_threads(), 5u);
  gate->release();
  for (auto& call : calls) EXPECT_EQ(call.join_blocking(), TaskResult<bool>(true));
  for (int i = 0; i < 200 && runtime.blocking_threads() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(runtime.blocking_threads(), 0u);
}

TEST(RuntimeBlocking, CallsBeyondTheCapQueue) {
  Runtime runtime(RuntimeOptions{.max_blocking_threads = 2});
  auto gate = std::make_shared<Gate>();
  std::vector<TaskHandle<bool>> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(runtime.spawn(pass_gate(runtime, gate)));
  ASSERT_TRUE(gate->wait_running(2));
  gate->release();
  for (auto& call : calls) EXPECT_EQ(call.join_blocking(), TaskResult<bool>(true));
  EXPECT_EQ(gate->most, 2);
}

using Blocking = RuntimeFixture;

TEST_F(Blocking, ResultsAndExceptionsComeBackToTheCaller) {
  auto body = [](Runtime& runtime) -> asio::awaitable<std::string> {
    auto name = co_await runtime.run_blocking([] { return thread_name(); });
    co_await runtime.run_blocking([] {});
    try {
      co_await runtime.run_blocking([]() -> int { throw std::runtime_error("keychain"); });
    } catch (const std::runtime_error& e) {
      name += std::string(" ") + e.what();
    }
    co_return name;
  };
  EXPECT_EQ(runtime.block_on(body(runtime)), TaskResult<std::string>("uvy-rt-blocking keychain"));
}

TEST_F(Blocking, AbortedCallerLeavesTheCallToFinishOnItsThread) {
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> finished{false};
  auto body = [](Runtime& runtime, std::shared_ptr<Gate> gate,
                 std::atomic<bool>& finished) -> asio::awaitable<void> {
    auto call = [gate, &finished] {
      gate->pass();
      finished = true;
    };
    co_await runtime.run_blocking(std::move(call));
  };
  auto caller = runtime.spawn(body(runtime, gate, finished));
  ASSERT_TRUE(gate->wait_running(1));
  caller.abort();
  EXPECT_EQ(caller.join_blocking(), std::unexpected(Aborted{}));
  EXPECT_FALSE(finished.load());
  gate->release();
  while (!finished.load()) std::this_thread::yield();
}

}  // namespace
}  // namespace uvy::runtime
