#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 1;
  bool receiver_alive = true;
  WaitList waiters;
};

// A fair coin per thread, for select.
bool coin_flip();

}  // namespace detail

// Sending end of an unbounded many-to-one channel. Copies are further senders; the channel closes
// when the last of them is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Never blocks. False when the receiver is gone (or this sender was never connected); the
  // value is dropped then.
  bool send(T value) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(value));
    state_->waiters.notify_all();
    return true;
  }

 private:
  friend std::pair<Sender, Receiver<T>> channel<T>();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->waiters.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// Receiving end of the channel; one task owns it. Dropping it makes later sends fail and drops
// the items still queued.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next item in send order. Items sent before the last sender went are still delivered;
  // Closed comes only after them.
  boost::asio::awaitable<std::expected<T, RecvError>> receive() {
    for (;;) {
      auto waiter = detail::coroutine_waiter();
      if (!enlist(waiter)) co_return try_receive();
      detail::ScopeExit forget([&] { delist(waiter.get()); });
      co_await detail::suspend(waiter);
    }
  }

  // The same from a plain thread (never from one of the runtime's own threads): TimedOut once
  // `deadline` passes with nothing queued; no deadline waits for an item or the close.
  std::expected<T, RecvError> wait_until(std::optional<Deadline> deadline) {
    for (;;) {
      auto waiter = detail::thread_waiter();
      if (!enlist(waiter)) return try_receive();
      const auto reason = detail::block(waiter, deadline);
      delist(waiter.get());
      if (reason == detail::WakeReason::TimedOut) {
        // An item that came with the time-out still counts.
        auto item = try_receive();
        if (!item && item.error() == RecvError::Empty) return std::unexpected(RecvError::TimedOut);
        return item;
      }
    }
  }

  std::expected<T, RecvError> wait_for(Sleeper& sleeper, std::chrono::nanoseconds timeout) {
    return wait_until(Deadline::after(sleeper, timeout));
  }

  // Empty when nothing is queued yet.
  std::expected<T, RecvError> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      T item = std::move(state_->items.front());
      state_->items.pop_front();
      return item;
    }
    return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
  }

 private:
  friend std::pair<Sender<T>, Receiver> channel<T>();
  template <class A, class B>
  friend boost::asio::awaitable<
      std::variant<std::expected<A, RecvError>, std::expected<B, RecvError>>>
  select(Receiver<A>& first, Receiver<B>& second);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  // Enlists the waiter unless an item or the close is already there (then false).
  bool enlist(const detail::WaiterPtr& waiter) {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty() || state_->senders == 0) return false;
    state_->waiters.add(waiter);
    return true;
  }

  void delist(const detail::Waiter* waiter) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.remove(waiter);
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {

// One non-waiting round of select, trying the two channels in the given order.
template <class A, class B>
std::optional<std::variant<std::expected<A, RecvError>, std::expected<B, RecvError>>> try_select(
    Receiver<A>& first, Receiver<B>& second, bool first_goes_first) {
  using Result = std::variant<std::expected<A, RecvError>, std::expected<B, RecvError>>;
  // Built from the value or the error, not by moving the expected: g++ 12 then warns about the
  // inactive member.
  auto take = [](auto& receiver, auto index) -> std::optional<Result> {
    auto item = receiver.try_receive();
    if (item) return Result(index, std::move(*item));
    if (item.error() == RecvError::Closed) return Result(index, std::unexpected(RecvError::Closed));
    return std::nullopt;
  };
  if (first_goes_first) {
    if (auto ready = take(first, std::in_place_index<0>)) return ready;
    return take(second, std::in_place_index<1>);
  }
  if (auto ready = take(second, std::in_place_index<1>)) return ready;
  return take(first, std::in_place_index<0>);
}

}  // namespace detail

// Waits on two channels at once and takes one input: an item, or Closed from a channel whose
// senders are all gone. When both have input, each is taken with equal chance, so neither
// channel can starve the other.
template <class A, class B>
boost::asio::awaitable<std::variant<std::expected<A, RecvError>, std::expected<B, RecvError>>>
select(Receiver<A>& first, Receiver<B>& second) {
  for (;;) {
    if (auto ready = detail::try_select(first, second, detail::coin_flip())) {
      co_return std::move(*ready);
    }
    auto waiter = detail::coroutine_waiter();
    if (!first.enlist(waiter)) continue;
    detail::ScopeExit forget_first([&] { first.delist(waiter.get()); });
    if (!second.enlist(waiter)) continue;
    detail::ScopeExit forget_second([&] { second.delist(waiter.get()); });
    co_await detail::suspend(waiter);
  }
}

}  // namespace uvy::runtime
