#include "app/lib/base/thread_sleep.hpp"

#include "platform/runtime/wait.hpp"

namespace uvy::app {

void sleep_on_thread(runtime::Sleeper& sleeper, std::chrono::nanoseconds delay) {
  const auto deadline = runtime::Deadline::after(sleeper, delay);
  while (sleeper.now() < deadline.at) {
    // Nobody notifies this waiter, so only the deadline ends the wait.
    runtime::detail::block(runtime::detail::thread_waiter(), deadline);
  }
}

}  // namespace uvy::app
