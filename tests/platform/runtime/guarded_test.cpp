#include "platform/runtime/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace uvy::runtime {
namespace {

TEST(Guarded, ExceptionInsideLockPoisonsLaterLocks) {
  Guarded<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  EXPECT_EQ(**value.lock(), 2);
  try {
    auto guard = value.lock();
    **guard = 3;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  EXPECT_FALSE(value.lock().has_value());
}

TEST(Guarded, TestHookPoisons) {
  Guarded<int> value(1);
  value.poison_for_test();
  EXPECT_FALSE(value.lock().has_value());
}

}  // namespace
}  // namespace uvy::runtime
