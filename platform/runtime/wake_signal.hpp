#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "platform/runtime/sleeper.hpp"

namespace uvy::runtime {

// A wake-up with a single stored permit, for a loop that sleeps between rounds of work. Raises
// while nobody waits merge into one permit, so the next wait returns at once, and only that one.
// Copies share one signal.
class WakeSignal {
 public:
  WakeSignal();

  // Any thread or task; never blocks.
  void raise() const;

  // Takes the permit, waiting for a raise if there is none.
  boost::asio::awaitable<void> wait() const;

  // The same, giving up after `timeout` on `sleeper`: true when raised, false on time-out.
  boost::asio::awaitable<bool> wait_for(Sleeper& sleeper, std::chrono::nanoseconds timeout) const;

 private:
  struct State;
  boost::asio::awaitable<bool> wait_until(std::optional<Deadline> deadline) const;
  std::shared_ptr<State> state_;
};

}  // namespace uvy::runtime
