#pragma once

// The wait machinery shared by every primitive of the runtime: a primitive checks its condition
// under its own lock and, when it must wait, enlists a Waiter and suspends on it. Whoever fires
// the waiter first (a notifier, the time-out, an abort, runtime shutdown) decides how the wait
// ends; later fires are no-ops. So stale waiters in a list are harmless and a notification that
// races with the start of a wait is never lost: it either finds the waiter enlisted or happened
// before the check under the same lock.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtime/sleeper.hpp"

namespace boost::asio {
class execution_context;
}

namespace uvy::runtime {

// Why a receive gave no value.
enum class RecvError : std::uint8_t {
  Closed,    // the sending side is gone and nothing is left to take
  Empty,     // try_receive only: nothing there yet
  TimedOut,  // a timed wait ran out
};

namespace detail {

enum class WakeReason : std::uint8_t { Notified, TimedOut };

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Ends the wait for `reason`; false when it had already ended. Any thread; never blocks.
  virtual bool fire(WakeReason reason) = 0;
};

using WaiterPtr = std::shared_ptr<Waiter>;

// A waiter for the calling coroutine, to enlist before suspend().
WaiterPtr coroutine_waiter();

// Suspends until the waiter fires or the deadline passes. An abort of the task ends the wait by
// throwing operation_aborted, as Asio's own operations do.
boost::asio::awaitable<WakeReason> suspend(WaiterPtr waiter,
                                           std::optional<Deadline> deadline = std::nullopt);

// A waiter for a plain (non-runtime) thread, to enlist before block().
WaiterPtr thread_waiter();
WakeReason block(const WaiterPtr& waiter, std::optional<Deadline> deadline = std::nullopt);

// Waiters of one primitive; the owner's lock guards it.
class WaitList {
 public:
  void add(WaiterPtr waiter) { waiters_.push_back(std::move(waiter)); }
  void remove(const Waiter* waiter);
  // Fires waiters from the front until one accepts; false when none did.
  bool notify_one();
  void notify_all();

 private:
  std::vector<WaiterPtr> waiters_;
};

// Runs a callable when the scope ends, also during unwinding and coroutine destruction.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// Ends the waits of coroutines that were never resumed, so their frames (which may own the very
// primitives they wait on) are freed. The runtime calls it after its threads stopped.
void shutdown_waiters(boost::asio::execution_context& context);

}  // namespace detail
}  // namespace uvy::runtime
