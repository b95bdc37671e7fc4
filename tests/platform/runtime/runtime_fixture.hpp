#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "platform/runtime/runtime.hpp"
#include "platform/runtime/sleeper.hpp"

namespace uvy::runtime::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A real runtime with virtual time beside it.
class RuntimeFixture : public ::testing::Test {
 protected:
  explicit RuntimeFixture(RuntimeOptions options = {}) : runtime(std::move(options)) {}

  // Waits until `count` timers are armed, so the next advance reaches the code under test.
  void advance_when_armed(std::chrono::nanoseconds by, std::size_t count = 1) {
    ASSERT_TRUE(sleeper->wait_armed(count));
    sleeper->advance(by);
  }

  Runtime runtime;
  std::shared_ptr<VirtualSleeper> sleeper = std::make_shared<VirtualSleeper>();
};

// Finished-or-not is only stable once nothing can wake the task; this gives it a moment to run
// if something wrongly did.
inline bool stays_unfinished(const auto& handle) {
  for (int i = 0; i < 20; ++i) {
    if (handle.is_finished()) return false;
    std::this_thread::sleep_for(1ms);
  }
  return !handle.is_finished();
}

}  // namespace uvy::runtime::testing
