#pragma once

#include <boost/asio/awaitable.hpp>

#include <mutex>
#include <optional>
#include <utility>

#include "platform/runtime/wait.hpp"

namespace uvy::runtime {

// A lock for tasks that may be held across waits. Waiters get it in the order they asked; an
// unlock hands it straight to the first waiter, so a newcomer cannot overtake the queue. A task
// aborted while it waits leaves the queue; one aborted while holding it unlocks as it unwinds.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        reset();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { reset(); }

    // Unlocks early.
    void reset() {
      if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
    }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    AsyncMutex* mutex_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  detail::WaitList waiters_;
};

}  // namespace uvy::runtime
