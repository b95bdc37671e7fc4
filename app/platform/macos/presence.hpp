#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/os/probes.hpp"
#include "platform/os/idle.hpp"
#include "platform/os/workspace.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/once_cell.hpp"

// Whether somebody is at the machine: the sleep, wake and screen-lock observers keep one
// process-wide state up to date on the main thread; the probe reads it on the tracker thread.
namespace uvy::app {

using WakeCallback = std::function<void()>;

struct PresenceState {
  explicit PresenceState(runtime::WallClock clock = runtime::system_wall_clock())
      : clock(std::move(clock)) {}

  runtime::WallClock clock;
  runtime::Guarded<std::optional<std::int64_t>> asleep_since;
  runtime::Guarded<std::optional<SleepGap>> sleep_gap;
  // Registered once by the tracker thread; never replaced.
  runtime::OnceCell<WakeCallback> wake_callback;
  std::atomic<bool> locked{false};
  std::atomic<bool> asleep{false};
};

using SharedPresenceState = std::shared_ptr<PresenceState>;

// The process's state, created empty on first use.
SharedPresenceState shared_presence_state();

// Replaces the process's state for the life of the object, so that one test process can run
// several trackers, each with its own observers.
class ScopedPresenceState {
 public:
  explicit ScopedPresenceState(SharedPresenceState state);
  ~ScopedPresenceState();
  ScopedPresenceState(const ScopedPresenceState&) = delete;
  ScopedPresenceState& operator=(const ScopedPresenceState&) = delete;

 private:
  SharedPresenceState previous_;
};

using PresenceHandler = void (*)(PresenceState&);

void on_will_sleep(PresenceState& state);
void on_did_wake(PresenceState& state);
void on_screen_locked(PresenceState& state);
void on_screen_unlocked(PresenceState& state);

// The observer's body: the handler, then the tracker's wake-up when one is registered.
void presence_observer_block(PresenceState& state, PresenceHandler handler);

// Registers a block that holds the state and the handler; it stays for the life of the process.
void add_presence_observer(os::NotificationObservers& centre, std::string_view name,
                           SharedPresenceState state, PresenceHandler handler);

// Will-sleep and did-wake on the workspace centre, then locked and unlocked on the distributed
// centre.
void register_presence_observers(os::NotificationObservers& workspace_centre,
                                 os::NotificationObservers& distributed_centre,
                                 const SharedPresenceState& state);

// Milliseconds since the last input event, saturating; a reading that is negative, infinite or
// not a number is unavailable.
std::expected<std::int64_t, PlatformError> mac_idle_ms(os::IdleSource& idle);
SessionState mac_session_state(const PresenceState& state);
std::optional<SleepGap> mac_take_sleep_gap(PresenceState& state);

class MacPresenceProbe final : public PresenceProbe {
 public:
  MacPresenceProbe(SharedPresenceState state, os::IdleSource& idle)
      : state_(std::move(state)), idle_(idle) {}

  std::expected<std::int64_t, PlatformError> idle_ms() override { return mac_idle_ms(idle_); }
  std::expected<SessionState, PlatformError> session_state() override {
    return mac_session_state(*state_);
  }
  std::optional<SleepGap> take_sleep_gap() override { return mac_take_sleep_gap(*state_); }

 private:
  SharedPresenceState state_;
  os::IdleSource& idle_;
};

}  // namespace uvy::app
