#include "platform/runtime/wake_signal.hpp"

#include <mutex>

#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

struct WakeSignal::State {
  std::mutex mutex;
  bool permit = false;
  detail::WaitList waiters;
};

WakeSignal::WakeSignal() : state_(std::make_shared<State>()) {}

void WakeSignal::raise() const {
  std::lock_guard lock(state_->mutex);
  state_->permit = true;
  // The woken waiter takes the permit itself; if another wait takes it first, the woken one
  // finds none and waits again, so each permit ends exactly one wait.
  state_->waiters.notify_one();
}

boost::asio::awaitable<void> WakeSignal::wait() const { co_await wait_until(std::nullopt); }

boost::asio::awaitable<bool> WakeSignal::wait_for(Sleeper& sleeper,
                                                  std::chrono::nanoseconds timeout) const {
  return wait_until(Deadline::after(sleeper, timeout));
}

boost::asio::awaitable<bool> WakeSignal::wait_until(std::optional<Deadline> deadline) const {
  for (;;) {
    auto waiter = detail::coroutine_waiter();
    {
      std::lock_guard lock(state_->mutex);
      if (state_->permit) {
        state_->permit = false;
        co_return true;
      }
      state_->waiters.add(waiter);
    }
    detail::ScopeExit forget([&] {
      std::lock_guard lock(state_->mutex);
      state_->waiters.remove(waiter.get());
    });
    if (co_await detail::suspend(waiter, deadline) == detail::WakeReason::TimedOut) {
      std::lock_guard lock(state_->mutex);
      // A raise that came with the time-out is not lost: it ends this wait.
      const bool raised = state_->permit;
      state_->permit = false;
      co_return raised;
    }
  }
}

}  // namespace uvy::runtime
