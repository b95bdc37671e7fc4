#include "platform/runtime/task.hpp"

#include <boost/asio/post.hpp>

#include <system_error>

#include "platform/runtime/log.hpp"

namespace uvy::runtime::detail {

namespace {

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

void TaskControl::abort() {
  abort_requested_ = true;
  boost::asio::any_io_executor strand;
  {
    std::lock_guard lock(mutex_);
    if (finished_ || !strand_) return;
    strand = strand_;
  }
  // Emitted on the task's strand: there it cannot race with the coroutine arming its next wait.
  boost::asio::post(strand, [self = shared_from_this()] {
    if (self->finished()) return;
    self->signal_.emit(boost::asio::cancellation_type::terminal);
  });
}

void TaskControl::release_strand() {
  boost::asio::any_io_executor released;
  std::lock_guard lock(mutex_);
  released = std::exchange(strand_, boost::asio::any_io_executor());
  // The spawn's handler in the slot holds a copy of the strand too. This runs on the strand (or
  // at shutdown, with no thread left), where the signal is only ever emitted.
  signal_.slot().clear();
}

bool TaskControl::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

void TaskControl::fail(std::exception_ptr error) {
  std::unique_lock lock(mutex_);
  if (finished_) return;
  // After an abort, whatever the unwinding threw is the abort itself.
  if (abort_requested_ || !error) {
    aborted_ = true;
  } else {
    error_ = error;
    log::error("uvy_runtime", "a task ended with an exception: {}", describe(error));
  }
  end_locked();
}

void TaskControl::end_locked() {
  finished_ = true;
  strand_ = boost::asio::any_io_executor();
  joiners_.notify_all();
}

boost::asio::awaitable<void> TaskControl::wait_finished() {
  for (;;) {
    auto waiter = coroutine_waiter();
    {
      std::lock_guard lock(mutex_);
      if (finished_) co_return;
      joiners_.add(waiter);
    }
    ScopeExit forget([&] {
      std::lock_guard lock(mutex_);
      joiners_.remove(waiter.get());
    });
    co_await suspend(waiter);
  }
}

void TaskControl::wait_finished_blocking() {
  for (;;) {
    auto waiter = thread_waiter();
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      joiners_.add(waiter);
    }
    block(waiter);
  }
}

}  // namespace uvy::runtime::detail
