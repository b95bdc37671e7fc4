#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

class Runtime;

// What joining a task gives when it was aborted before it finished.
struct Aborted {
  friend bool operator==(Aborted, Aborted) = default;
};

template <class T>
using TaskResult = std::expected<T, Aborted>;

namespace detail {

template <class T>
using ValueSlot = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// The part of a task's state that does not depend on its result type.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  virtual ~TaskControl() = default;

  void abort();
  bool finished() const;
  boost::asio::awaitable<void> wait_finished();
  void wait_finished_blocking();
  // The task ended with an exception, or (from the spawn's completion) without reaching its
  // body's end at all, as when it was aborted before it first ran.
  void fail(std::exception_ptr error);
  // A handle may outlive the runtime, so the task lets go of its strand once it is over. Only
  // on the task's strand, or at shutdown.
  void release_strand();

 protected:
  // Caller holds mutex_.
  void end_locked();

  mutable std::mutex mutex_;
  bool finished_ = false;
  bool aborted_ = false;
  std::exception_ptr error_;

 private:
  friend class uvy::runtime::Runtime;

  std::atomic<bool> abort_requested_{false};
  WaitList joiners_;
  // Set at launch, cleared once the task is over (under mutex_); the cancellation signal is
  // only ever used on this strand.
  boost::asio::any_io_executor strand_;
  boost::asio::cancellation_signal signal_;
};

template <class T>
class TaskState final : public TaskControl {
 public:
  void succeed(ValueSlot<T> value) {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    value_.emplace(std::move(value));
    end_locked();
  }

  // An exception of the task itself is a bug; it is rethrown to whoever joins.
  TaskResult<T> take() {
    std::lock_guard lock(mutex_);
    if (aborted_) return std::unexpected(Aborted{});
    if (error_) std::rethrow_exception(error_);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*value_);
    }
  }

 private:
  std::optional<ValueSlot<T>> value_;
};

// The end is recorded only after the body's frame is gone, so whoever joins a task finds
// everything it owned (its parameters, its locals) already released.
template <class T>
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState<T>> state,
                                      boost::asio::awaitable<T> body) {
  std::optional<ValueSlot<T>> value;
  std::exception_ptr error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      value.emplace();
    } else {
      value.emplace(co_await std::move(body));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    state->fail(error);
  } else {
    state->succeed(std::move(*value));
  }
}

}  // namespace detail

// Handle of a spawned task. Dropping it detaches the task; it keeps running.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;

  // Cancels the task at its current or next wait (it sees operation_aborted and unwinds, which
  // releases the locks it holds). Any thread; harmless after the task finished.
  void abort() const {
    if (state_) state_->abort();
  }

  bool is_finished() const { return state_ && state_->finished(); }

  // Waits for the end: the task's value, or Aborted when the abort came first. Join once.
  boost::asio::awaitable<TaskResult<T>> join() {
    co_await state_->wait_finished();
    co_return state_->take();
  }

  // The same from a plain thread (never from one of the runtime's own threads).
  TaskResult<T> join_blocking() {
    state_->wait_finished_blocking();
    return state_->take();
  }

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace uvy::runtime
