#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial);

namespace detail {

template <class T>
struct WatchState {
  explicit WatchState(T initial) : value(std::move(initial)) {}
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool closed = false;
  WaitList waiters;
};

}  // namespace detail

// Sending end of a watch: one current value that receivers follow. Dropping it closes the watch.
template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(WatchSender&& other) noexcept : state_(std::move(other.state_)) {}
  WatchSender& operator=(WatchSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~WatchSender() { close(); }

  // Replaces the value and wakes every receiver, unless it equals the current value: then
  // nothing changes and nobody wakes. True when the value changed.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->value == value) return false;
    state_->value = std::move(value);
    ++state_->version;
    state_->waiters.notify_all();
    return true;
  }

  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // A receiver that has seen the current value, so it wakes only for later changes.
  WatchReceiver<T> subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
  }

 private:
  friend std::pair<WatchSender, WatchReceiver<T>> watch<T>(T initial);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->waiters.notify_all();
  }

  std::shared_ptr<detail::WatchState<T>> state_;
};

// Receiving end. Copies are independent receivers that start from the same seen value. A slow
// receiver skips intermediate values and sees the latest one.
template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  // The latest value; does not count as seen.
  T current() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  bool has_changed() const {
    std::lock_guard lock(state_->mutex);
    return state_->version != seen_;
  }

  // Waits for a value this receiver has not seen yet and returns it. A change made before the
  // sender went is still delivered; then Closed.
  boost::asio::awaitable<std::expected<T, RecvError>> changed() {
    auto value = co_await changed_until(std::nullopt);
    co_return value;
  }

  // The same, giving up at `deadline` with TimedOut (no deadline: waits as long as it takes).
  boost::asio::awaitable<std::expected<T, RecvError>> changed_until(
      std::optional<Deadline> deadline) {
    for (;;) {
      auto waiter = detail::coroutine_waiter();
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen_) {
          seen_ = state_->version;
          co_return state_->value;
        }
        if (state_->closed) co_return std::unexpected(RecvError::Closed);
        state_->waiters.add(waiter);
      }
      detail::ScopeExit forget([&] {
        std::lock_guard lock(state_->mutex);
        state_->waiters.remove(waiter.get());
      });
      auto reason = co_await detail::suspend(waiter, deadline);
      if (reason == detail::WakeReason::TimedOut) {
        std::lock_guard lock(state_->mutex);
        if (state_->version == seen_) co_return std::unexpected(RecvError::TimedOut);
      }
    }
  }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver> watch<T>(T initial);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
      : state_(std::move(state)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> state_;
  std::uint64_t seen_ = 0;
};

// The first receiver counts the initial value as seen.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(state), WatchReceiver<T>(state, 0)};
}

}  // namespace uvy::runtime
