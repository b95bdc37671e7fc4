#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/events/event.hpp"
#include "core/os/probes.hpp"
#include "core/presence/presence.hpp"
#include "core/rules/keywords.hpp"
#include "core/rules/privacy.hpp"
#include "core/tracker/pause.hpp"
#include "core/tracker/places.hpp"
#include "core/tracker/span.hpp"

// The platform-neutral state machine that turns probe readings into timed events. The tracker
// thread owns one, calls tracker_observe at least every 5 s and stores what it returns.
namespace uvy {

inline constexpr std::int64_t kPresenceIntervalMs = 5000;  // presence and window
inline constexpr std::int64_t kCallsIntervalMs = 10000;
inline constexpr std::int64_t kCheckpointIntervalMs = 60000;
inline constexpr std::int64_t kPlaceIntervalMs = 30000;
inline constexpr std::int64_t kMaxPauseMs = 172800000;  // 48 h
// A step back up to this long is clock slew: new events are cut so they never overlap what was
// handed out. After a longer step tracking goes on from the new time.
inline constexpr std::int64_t kClockSlewMs = 60000;

struct TrackerTimer {
  std::int64_t next_due_ms = 0;
  std::int64_t interval_ms = 0;

  bool operator==(const TrackerTimer&) const = default;
};

// Due when its time has come, or when it lies more than one interval ahead (the clock went back).
bool timer_due(const TrackerTimer& timer, std::int64_t now);
// Next due at now + interval, saturating.
void timer_rearm(TrackerTimer& timer, std::int64_t now);

// The focused window of the last window sample, whatever its privacy verdict.
struct LastWindow {
  std::string app_key;
  std::optional<std::string> host;  // the site a browser shows

  bool operator==(const LastWindow&) const = default;
};

// The host domain_from_title found in a browser's title: a browser shows the same title sample
// after sample, and the title alone decides the host.
struct TitleHost {
  std::string title;
  std::optional<std::string> host;
};

struct ActivityTracker {
  // Every span empty, every timer and the run start at now, not running; places come later
  // through tracker_set_places.
  ActivityTracker(std::int64_t now, std::vector<rules::KeywordRule> keyword_rules,
                  rules::PrivacyRules privacy, StoredPause pause);

  OpenSpan<DesktopWindowData> window_span;
  PresenceSpan presence_span;
  OpenSpan<DesktopCallData> call_span;
  OpenSpan<PlaceEventData> place_span;

  rules::KeywordMatcher keyword_rules;
  rules::PrivacyRules privacy;
  std::vector<WifiPlace> places;
  bool places_on = false;

  std::optional<LastWindow> last_window;
  std::optional<TitleHost> last_title_host;
  std::optional<WifiReading> last_wifi;  // the last successful place reading
  std::optional<SessionState> session_state;

  StoredPause pause;

  TrackerTimer presence_timer;  // presence and window
  TrackerTimer calls_timer;
  TrackerTimer checkpoint_timer;
  TrackerTimer place_timer;

  std::int64_t run_start_ms = 0;
  bool running = false;            // tracking is wanted
  bool started = false;            // a tracking run is open
  bool lock_checkpointed = false;  // taken for the current locked or asleep period

  // End of the latest event handed out, per kind. After the clock went back by a little, or a
  // sleep period that reaches into what was already recorded, later events are cut to start
  // here, so events of one kind never overlap.
  std::array<std::int64_t, 4> emitted_until_ms;
  // The time of the last step, checkpoint or close, to see the clock step back.
  std::optional<std::int64_t> last_now_ms;
};

struct TrackerObservation {
  std::vector<ActivityEvent> events;
  std::vector<SourceFailure> failures;
  std::int64_t next_due_ms = 0;  // the earliest next-due time of the four timers
  bool flush = false;            // a checkpoint ran in this step
};

// One observation step: only the probes whose timer is due are called. Events come in the order
// presence, window, lock checkpoint, call, place, checkpoint; failures in the order presence and
// window, call, place.
TrackerObservation tracker_observe(ActivityTracker& tracker, WindowProbe& window,
                                   PresenceProbe& presence, MediaProbe& media, PlaceProbe& place,
                                   std::int64_t now, bool recording);

// Closes every open span at now (presence, window, call, place) and leaves them empty; forgets
// the last window and the session state.
std::vector<ActivityEvent> tracker_close_all(ActivityTracker& tracker, std::int64_t now);

// Emits every open span up to now (presence, window, call, place) and keeps them open.
std::vector<ActivityEvent> tracker_checkpoint(ActivityTracker& tracker, std::int64_t now);

// Drops the events that end at or before `cut` and starts the ones that cross it at `cut`.
std::vector<ActivityEvent> events_clip_before(std::vector<ActivityEvent> events, std::int64_t cut);

// Replaces the places and makes the place timer due; returns its next-due time.
std::int64_t tracker_set_places(ActivityTracker& tracker, const PlaceList& places,
                                std::int64_t now);

// The earliest next-due time of the four timers.
std::int64_t tracker_next_due(const ActivityTracker& tracker);

}  // namespace uvy
