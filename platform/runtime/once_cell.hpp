#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/async_mutex.hpp"

namespace uvy::runtime {

// A value that is set once and then only read; reads after that take no lock.
template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The first value wins; later ones are dropped (false).
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    value_.emplace(std::move(value));
    ready_.store(true, std::memory_order_release);
    return true;
  }

  // Null until set.
  const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

  // The value, made by `init` (returning awaitable<T>) unless it is there already. Concurrent
  // callers wait for the one that runs `init`; when that caller is aborted or `init` throws, the
  // next waiting caller runs it anew. (Name a capturing `init` lambda before the co_await, for
  // the g++ 12 fault noted at Runtime::run_blocking.)
  template <class F>
  boost::asio::awaitable<std::reference_wrapper<const T>> get_or_init(F init) {
    if (const T* value = get()) co_return std::cref(*value);
    auto guard = co_await init_lock_.lock();
    if (const T* value = get()) co_return std::cref(*value);
    set(co_await init());
    co_return std::cref(*get());
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
  AsyncMutex init_lock_;
};

}  // namespace uvy::runtime
