#include "app/platform/macos/presence.hpp"

#include <cmath>
#include <limits>
#include <mutex>

namespace uvy::app {

namespace {

std::mutex& shared_mutex() {
  static std::mutex mutex;
  return mutex;
}

SharedPresenceState& shared_slot() {
  static SharedPresenceState state;
  return state;
}

}  // namespace

SharedPresenceState shared_presence_state() {
  std::lock_guard lock(shared_mutex());
  auto& slot = shared_slot();
  if (!slot) slot = std::make_shared<PresenceState>();
  return slot;
}

ScopedPresenceState::ScopedPresenceState(SharedPresenceState state) {
  std::lock_guard lock(shared_mutex());
  previous_ = std::exchange(shared_slot(), std::move(state));
}

ScopedPresenceState::~ScopedPresenceState() {
  std::lock_guard lock(shared_mutex());
  shared_slot() = std::move(previous_);
}

void on_will_sleep(PresenceState& state) {
  state.asleep.store(true);
  const std::int64_t now = state.clock();
  // A poisoned lock leaves the time as it was.
  if (auto since = state.asleep_since.lock()) **since = now;
}

void on_did_wake(PresenceState& state) {
  std::optional<std::int64_t> since;
  if (auto guard = state.asleep_since.lock()) since = std::exchange(**guard, std::nullopt);
  if (since) {
    const std::int64_t now = state.clock();
    // The two locks are never held together.
    if (auto gap = state.sleep_gap.lock()) **gap = SleepGap{*since, now};
  }
  state.asleep.store(false);
}

void on_screen_locked(PresenceState& state) { state.locked.store(true); }
void on_screen_unlocked(PresenceState& state) { state.locked.store(false); }

void presence_observer_block(PresenceState& state, PresenceHandler handler) {
  handler(state);
  if (const WakeCallback* wake = state.wake_callback.get()) (*wake)();
}

void add_presence_observer(os::NotificationObservers& centre, std::string_view name,
                           SharedPresenceState state, PresenceHandler handler) {
  centre.add_observer(
      name, [state = std::move(state), handler] { presence_observer_block(*state, handler); });
}

void register_presence_observers(os::NotificationObservers& workspace_centre,
                                 os::NotificationObservers& distributed_centre,
                                 const SharedPresenceState& state) {
  add_presence_observer(workspace_centre, os::kWillSleepNotification, state, on_will_sleep);
  add_presence_observer(workspace_centre, os::kDidWakeNotification, state, on_did_wake);
  add_presence_observer(distributed_centre, os::kScreenLockedNotification, state, on_screen_locked);
  add_presence_observer(distributed_centre, os::kScreenUnlockedNotification, state,
                        on_screen_unlocked);
}

std::expected<std::int64_t, PlatformError> mac_idle_ms(os::IdleSource& idle) {
  const double seconds =
      idle.seconds_since_last_event(os::kEventSourceStateCombinedSession, os::kAnyInputEventType);
  if (!std::isfinite(seconds) || seconds < 0) {
    return std::unexpected(PlatformError::unavailable("CGEventSourceSecondsSinceLastEventType"));
  }
  const double ms = seconds * 1000.0;
  // 2^63 as a double; anything at or above it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(ms < kLimit)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

SessionState mac_session_state(const PresenceState& state) {
  if (state.asleep.load()) return SessionState::Asleep;
  if (state.locked.load()) return SessionState::Locked;
  return SessionState::Active;
}

std::optional<SleepGap> mac_take_sleep_gap(PresenceState& state) {
  auto gap = state.sleep_gap.lock();
  if (!gap) return std::nullopt;
  return std::exchange(**gap, std::nullopt);
}

}  // namespace uvy::app
