#include "platform/runtime/async_mutex.hpp"

namespace uvy::runtime {

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  auto waiter = detail::coroutine_waiter();
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.add(waiter);
  }
  // Being woken means the unlocking task handed the lock over; it stays locked meanwhile.
  bool owned = false;
  detail::ScopeExit leave_queue([&] {
    if (owned) return;
    std::lock_guard lock(mutex_);
    waiters_.remove(waiter.get());
  });
  co_await detail::suspend(waiter);
  owned = true;
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  std::lock_guard lock(mutex_);
  // A waiter that was aborted meanwhile refuses the hand-over; the next one gets it.
  if (!waiters_.notify_one()) locked_ = false;
}

}  // namespace uvy::runtime
