#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/runtime/clock.hpp"

namespace uvy::runtime {

// Timers on a monotonic time line that can be swapped out. Production code gets the runtime's
// real sleeper; tests hand in a VirtualSleeper and move its time by hand, so schedules of
// seconds or minutes run at once and deterministically.
class Sleeper {
 public:
  using TimerId = std::uint64_t;

  virtual ~Sleeper() = default;

  // Current time on this sleeper's own scale (monotonic; origin unspecified).
  virtual std::chrono::nanoseconds now() const = 0;

  // Calls `fire` once, on some thread, when `delay` has passed. A delay of zero or less is due at
  // once and may fire inside this call. `fire` must be cheap and must not block.
  virtual TimerId arm(std::chrono::nanoseconds delay, std::function<void()> fire) = 0;

  // Best effort: a timer that is already firing may still run, so `fire` must tolerate that.
  virtual void cancel(TimerId id) = 0;

  // Suspends the calling task for `delay`. Aborting the task ends the sleep at once (the
  // coroutine sees operation_aborted, like any other wait of an aborted task).
  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds delay);
};

// A point on a sleeper's time line, for waits that may resume spuriously and wait again for the
// remaining time only.
struct Deadline {
  Sleeper* sleeper;
  std::chrono::nanoseconds at;

  static Deadline after(Sleeper& sleeper, std::chrono::nanoseconds delay) {
    return {&sleeper, sleeper.now() + delay};
  }
};

// Virtual time for tests: nothing fires until the test calls advance(). Timers may be armed and
// cancelled from any thread.
class VirtualSleeper final : public Sleeper {
 public:
  VirtualSleeper();
  ~VirtualSleeper() override;

  std::chrono::nanoseconds now() const override;
  TimerId arm(std::chrono::nanoseconds delay, std::function<void()> fire) override;
  void cancel(TimerId id) override;

  // Moves time forward by `by`. Each timer that falls due on the way fires at its own deadline,
  // in deadline order (arming order for equal deadlines). Tasks woken by a timer resume on their
  // own threads, so a timer they arm afterwards is seen only by a later advance; tests advance
  // step by step, after wait_armed().
  void advance(std::chrono::nanoseconds by);

  // Timers armed and not yet fired or cancelled.
  std::size_t armed() const;

  // Blocks the calling (test) thread until at least `count` timers are armed, or `limit` of real
  // time has passed (then false). Lets a test advance only once the code under test is waiting;
  // the default limit is generous so that a loaded machine does not fail a test that waits.
  bool wait_armed(std::size_t count,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) const;

  // Clocks that read this sleeper's time; they stay valid after the sleeper is gone.
  MonotonicClock monotonic_clock() const;
  // Reads `start_ms` plus the virtual time passed, in epoch milliseconds.
  WallClock wall_clock(std::int64_t start_ms) const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace uvy::runtime
