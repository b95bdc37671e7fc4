#include "platform/runtime/once_cell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/runtime/wake_signal.hpp"
#include "tests/platform/runtime/runtime_fixture.hpp"

namespace uvy::runtime {
namespace {

using namespace uvy::runtime::testing;

TEST(OnceCell, FirstSetWinsAndLaterOnesAreDropped) {
  OnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

class OnceCellInit : public RuntimeFixture {
 protected:
  // An initializer that counts its runs and finishes only when `go` is raised.
  asio::awaitable<int> slow_init() {
    const int run = ++runs;
    co_await go.wait();
    co_return run * 10;
  }

  asio::awaitable<int> caller() {
    auto init = [this] { return slow_init(); };
    const int& value = co_await cell.get_or_init(init);
    co_return value;
  }

  OnceCell<int> cell;
  WakeSignal go;
  std::atomic<int> runs{0};
};

TEST_F(OnceCellInit, ConcurrentCallersShareOneRun) {
  std::vector<TaskHandle<int>> callers;
  for (int i = 0; i < 5; ++i) callers.push_back(runtime.spawn(caller()));
  while (runs.load() == 0) std::this_thread::yield();
  go.raise();
  for (auto& c : callers) EXPECT_EQ(c.join_blocking(), TaskResult<int>(10));
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(OnceCellInit, AbortedInitializerLetsTheNextCallerRunItAnew) {
  auto first = runtime.spawn(caller());
  while (runs.load() == 0) std::this_thread::yield();
  auto second = runtime.spawn(caller());
  first.abort();
  EXPECT_EQ(first.join_blocking(), std::unexpected(Aborted{}));
  while (runs.load() < 2) std::this_thread::yield();
  go.raise();
  EXPECT_EQ(second.join_blocking(), TaskResult<int>(20));
  EXPECT_EQ(*cell.get(), 20);
}

}  // namespace
}  // namespace uvy::runtime
