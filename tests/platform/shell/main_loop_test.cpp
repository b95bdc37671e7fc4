#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::RunningApp;
using testing::test_config;

App built() {
  Builder builder;
  return std::move(builder.build(test_config()).value());
}

TEST(ShellMainLoop, RunAndWaitRunsInlineOnTheMainThreadAndIsCarriedThereFromOthers) {
  RunningApp running(built());
  auto app = running.handle();
  std::thread::id ran_on;
  auto value = app.run_on_main_wait([&] {
    ran_on = std::this_thread::get_id();
    // Nested on the main thread it runs inline instead of waiting on itself.
    return app.run_on_main_wait([] { return 41; }).value() + 1;
  });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  EXPECT_EQ(ran_on, running.main_thread_id());

  // A job returning a Result hands its own failure through.
  auto failed = app.run_on_main_wait([]() -> Result<int> { return std::unexpected("no"); });
  EXPECT_EQ(failed.error(), "no");
}

TEST(ShellMainLoop, QueuedJobsRunInOrderOnTheMainThread) {
  RunningApp running(built());
  auto app = running.handle();
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(app.run_on_main([&, i] {
      if (!app.is_main_thread()) all_on_main = false;
      order.push_back(i);
    }));
  }
  ASSERT_TRUE(app.run_on_main_wait([] {}));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_TRUE(all_on_main);
}

TEST(ShellMainLoop, AnyThreadEndsTheLoopAndWaitersAfterwardsFailInsteadOfHanging) {
  RunningApp running(built());
  auto app = running.handle();
  std::thread([app] { app.exit(7); }).join();
  auto result = running.stop(0);  // the first exit wins
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
  EXPECT_FALSE(app.run_on_main([] { ADD_FAILURE() << "ran after the loop ended"; }));
  auto waited = std::async(std::launch::async, [app] { return app.run_on_main_wait([] {}); });
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(waited.get());
}

TEST(ShellMainLoop, AJobStillQueuedWhenTheLoopEndsIsDroppedAndItsWaiterReleased) {
  RunningApp running(built());
  auto app = running.handle();
  std::promise<void> held;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  // The exit is queued first, from the main thread, so anything queued later never runs.
  ASSERT_TRUE(app.run_on_main([&, release_future] {
    app.exit(0);
    held.set_value();
    release_future.wait();
  }));
  held.get_future().wait();
  auto waiter = std::async(std::launch::async, [app] {
    return app.run_on_main_wait([] { ADD_FAILURE() << "ran after exit"; });
  });
  // Give the waiter time to queue behind the exit; had it not, it is refused at once instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(waiter.get().error(), "the application's event loop has ended");
  EXPECT_EQ(running.stop().value(), 0);
}

TEST(ShellMainLoop, TheRuntimeIsTheAppsOwnUnlessOneIsGiven) {
  Builder builder;
  auto app = builder.build(test_config());
  ASSERT_TRUE(app);
  auto runtime = app->handle().runtime();
  ASSERT_NE(runtime, nullptr);
  auto handle = app->handle();
  { App gone = std::move(*app); }
  EXPECT_EQ(handle.runtime(), nullptr);
}

}  // namespace
}  // namespace uvy::shell
