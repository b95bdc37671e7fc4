#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot();

namespace detail {

template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  WaitList waiters;
};

}  // namespace detail

// Sending end of a one-value reply slot.
template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&& other) noexcept : state_(std::move(other.state_)) {}
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Hands the value over and spends the sender. False when the receiver is gone or the sender
  // was spent; the value is dropped then. So a reply that comes after the asker gave up is
  // harmless.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_alive) {
        state_->value.emplace(std::move(value));
        delivered = true;
      }
      state_->sender_alive = false;
      state_->waiters.notify_all();
    }
    state_.reset();
    return delivered;
  }

  // True once the receiver is gone: the asker no longer listens.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend std::pair<OneshotSender, OneshotReceiver<T>> oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  // Dropping an unspent sender closes the slot, which wakes the receiver.
  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->waiters.notify_all();
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

// Receiving end. Closed means the sender went (or the value was already taken).
template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  boost::asio::awaitable<std::expected<T, RecvError>> receive() {
    return receive_until(std::nullopt);
  }

  // TimedOut when `timeout` passes on `sleeper` first.
  boost::asio::awaitable<std::expected<T, RecvError>> receive_for(
      Sleeper& sleeper, std::chrono::nanoseconds timeout) {
    return receive_until(Deadline::after(sleeper, timeout));
  }

  // The same from a plain thread (never from one of the runtime's own threads).
  std::expected<T, RecvError> wait_for(Sleeper& sleeper, std::chrono::nanoseconds timeout) {
    const auto deadline = Deadline::after(sleeper, timeout);
    for (;;) {
      auto waiter = detail::thread_waiter();
      if (auto ready = poll(waiter)) return std::move(*ready);
      const auto reason = detail::block(waiter, deadline);
      forget(waiter.get());
      if (reason == detail::WakeReason::TimedOut) return timed_out();
    }
  }

  std::expected<T, RecvError> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (auto ready = take_locked()) return std::move(*ready);
    return std::unexpected(RecvError::Empty);
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver> oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
      : state_(std::move(state)) {}

  boost::asio::awaitable<std::expected<T, RecvError>> receive_until(
      std::optional<Deadline> deadline) {
    for (;;) {
      auto waiter = detail::coroutine_waiter();
      if (auto ready = poll(waiter)) co_return std::move(*ready);
      detail::ScopeExit forget_waiter([&] { forget(waiter.get()); });
      if (co_await detail::suspend(waiter, deadline) == detail::WakeReason::TimedOut) {
        co_return timed_out();
      }
    }
  }

  // The outcome if there is one already; otherwise enlists the waiter.
  std::optional<std::expected<T, RecvError>> poll(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    if (auto ready = take_locked()) return ready;
    state_->waiters.add(waiter);
    return std::nullopt;
  }

  // A value that arrived together with the time-out still counts.
  std::expected<T, RecvError> timed_out() {
    std::lock_guard lock(state_->mutex);
    if (auto ready = take_locked()) return std::move(*ready);
    return std::unexpected(RecvError::TimedOut);
  }

  std::optional<std::expected<T, RecvError>> take_locked() {
    if (state_->value) {
      std::expected<T, RecvError> value(std::move(*state_->value));
      state_->value.reset();
      return value;
    }
    if (!state_->sender_alive) return std::unexpected(RecvError::Closed);
    return std::nullopt;
  }

  void forget(const detail::Waiter* waiter) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(waiter);
  }

  void release() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->value);
    }
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace uvy::runtime
