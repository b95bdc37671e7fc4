#include "core/tracker/tracker.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "core/rules/app_names.hpp"
#include "core/rules/title_domain.hpp"
#include "core/time/saturating.hpp"
#include "platform/runtime/log.hpp"

namespace uvy {

namespace {

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
constexpr std::uint8_t kMaxMonitor = 16;
constexpr std::string_view kLogTarget = "uvy_core::tracker";

enum TimerIndex { kPresenceTimer, kCallsTimer, kCheckpointTimer, kPlaceTimer };

std::array<TrackerTimer*, 4> timers(ActivityTracker& t) {
  return {&t.presence_timer, &t.calls_timer, &t.checkpoint_timer, &t.place_timer};
}

// Computes which timers are due and re-arms those at once.
std::array<bool, 4> take_due_timers(ActivityTracker& t, std::int64_t now) {
  std::array<bool, 4> due{};
  const auto all = timers(t);
  for (std::size_t i = 0; i < all.size(); ++i) {
    due[i] = timer_due(*all[i], now);
    if (due[i]) timer_rearm(*all[i], now);
  }
  return due;
}

void append(std::vector<ActivityEvent>& out, std::vector<ActivityEvent> more) {
  if (out.empty()) {
    out = std::move(more);
  } else {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
  }
}

std::vector<ActivityEvent> checkpoint_spans(ActivityTracker& t, std::int64_t now) {
  std::vector<ActivityEvent> out = presence_checkpoint(t.presence_span, now);
  span_checkpoint(t.window_span, now, out);
  span_checkpoint(t.call_span, now, out);
  span_checkpoint(t.place_span, now, out);
  return out;
}

std::vector<ActivityEvent> close_spans(ActivityTracker& t, std::int64_t now) {
  std::vector<ActivityEvent> out = presence_close(t.presence_span, now);
  span_close(t.window_span, now, out);
  span_close(t.call_span, now, out);
  span_close(t.place_span, now, out);
  t.last_window.reset();
  t.session_state.reset();
  return out;
}

// Cuts each event so that it starts no earlier than the end of the last event of its kind that
// was handed out, and moves that mark on.
std::vector<ActivityEvent> after_emitted(ActivityTracker& t, std::vector<ActivityEvent> events) {
  std::vector<ActivityEvent> kept;
  kept.reserve(events.size());
  for (ActivityEvent& event : events) {
    std::int64_t& until = t.emitted_until_ms[event.data.index()];
    const std::int64_t end = sat_add(event.started_at_ms, event.duration_ms);
    if (end <= until || event.duration_ms <= 0) continue;
    if (event.started_at_ms < until) {
      event.duration_ms = end - until;
      event.started_at_ms = until;
    }
    until = end;
    kept.push_back(std::move(event));
  }
  return kept;
}

// Notes the time of this call; true when the clock went back by more than slew since the last.
// Events stamped by the wrong clock cannot be unsent, and dropping everything until the clock
// catches up again loses tracking for the whole length of the step, so after such a step new
// spans open at the new now and the run start follows it.
bool clock_stepped_back(ActivityTracker& t, std::int64_t now) {
  const bool stepped = t.last_now_ms && now<*t.last_now_ms&& * t.last_now_ms - now> kClockSlewMs;
  if (stepped) {
    log::warn(kLogTarget, "the clock stepped back by {} ms; tracking goes on from the new time",
              *t.last_now_ms - now);
    t.run_start_ms = std::min(t.run_start_ms, now);
  }
  t.last_now_ms = now;
  return stepped;
}

// After a large step back, what was handed out under the old clock no longer cuts new events.
void forget_emitted_after(ActivityTracker& t, std::int64_t now) {
  for (std::int64_t& until : t.emitted_until_ms) until = std::min(until, now);
}

std::uint8_t clamp_monitor(std::uint8_t monitor) {
  if (monitor == 0) return 1;
  return std::min(monitor, kMaxMonitor);
}

const std::optional<std::string>& title_host(ActivityTracker& t, std::string_view title) {
  if (!t.last_title_host || t.last_title_host->title != title) {
    t.last_title_host = TitleHost{std::string(title), rules::domain_from_title(title)};
  }
  return t.last_title_host->host;
}

std::optional<DesktopWindowData> window_sample(ActivityTracker& t, WindowProbe& probe,
                                               std::vector<SourceFailure>& failures) {
  auto focused = probe.focused_window();
  if (!focused) failures.push_back({0, focused.error()});
  if (!focused || !*focused) {
    t.last_window.reset();
    return std::nullopt;
  }
  const FocusedWindow& window = **focused;
  std::string key = rules::app_key_from_name(window.app_name);
  if (key.empty()) {
    t.last_window.reset();
    return std::nullopt;
  }
  rules::PrivacyVerdict verdict = rules::privacy_rule_match(t.privacy, key, std::nullopt);
  std::optional<std::string> host;
  if (verdict == rules::PrivacyVerdict::None && rules::is_browser_app(key)) {
    host = title_host(t, window.title);
    if (host) verdict = rules::privacy_rule_match(t.privacy, key, *host);
  }
  t.last_window = LastWindow{key, host};
  const std::uint8_t monitor = clamp_monitor(window.monitor);
  switch (verdict) {
    case rules::PrivacyVerdict::Excluded:
      return std::nullopt;
    case rules::PrivacyVerdict::Private:
      return DesktopWindowData{"private", {}, std::nullopt, monitor};
    case rules::PrivacyVerdict::None:
      break;
  }
  return DesktopWindowData{std::move(key), t.keyword_rules.match(window.title), std::move(host),
                           monitor};
}

std::optional<DesktopCallData> call_sample(ActivityTracker& t, MediaProbe& probe, bool recording,
                                           std::vector<SourceFailure>& failures) {
  auto media = probe.media_use();
  if (!media) {
    failures.push_back({2, media.error()});
    return std::nullopt;
  }
  // While a voice note records, the microphone is ours unless the list names its users exactly.
  const bool mic = media->mic && (!recording || media->apps_exact);
  if (!mic && !media->camera) return std::nullopt;

  std::vector<std::string> names;
  names.reserve(media->apps.size());
  for (const std::string& app : media->apps) names.push_back(rules::normalize_app_name(app));
  auto first = [&](bool (*test)(std::string_view)) -> std::optional<std::string> {
    const auto it = std::ranges::find_if(names, [&](const std::string& n) { return test(n); });
    if (it == names.end()) return std::nullopt;
    return *it;
  };
  std::optional<std::string> app = first(rules::is_meeting_app);
  if (!app) {
    if (media->apps_exact) {
      app = first(rules::is_browser_app);
    } else if (t.last_window && t.last_window->host &&
               rules::is_browser_app(t.last_window->app_key) &&
               rules::is_meeting_site(rules::normalize_app_name(*t.last_window->host))) {
      app = rules::normalize_app_name(t.last_window->app_key);
    }
  }
  if (!app) return std::nullopt;

  std::optional<std::string_view> host;
  if (t.last_window && *app == t.last_window->app_key) host = t.last_window->host;
  switch (rules::privacy_rule_match(t.privacy, *app, host)) {
    case rules::PrivacyVerdict::Excluded:
      return std::nullopt;
    case rules::PrivacyVerdict::Private:
      *app = "private";
      break;
    case rules::PrivacyVerdict::None:
      break;
  }
  return DesktopCallData{std::move(*app), mic, media->camera};
}

std::optional<PlaceEventData> place_sample(ActivityTracker& t, PlaceProbe& probe,
                                           std::vector<SourceFailure>& failures) {
  if (!t.places_on || t.places.empty()) {
    t.last_wifi.reset();
    return std::nullopt;
  }
  auto reading = probe.current_wifi();
  if (!reading) {
    failures.push_back({3, reading.error()});
    t.last_wifi.reset();
    return std::nullopt;
  }
  t.last_wifi = *reading;
  if (!reading->ssid) return std::nullopt;
  for (const WifiPlace& place : t.places) {
    if (std::ranges::find(place.wifi_names, *reading->ssid) != place.wifi_names.end()) {
      return PlaceEventData{place.id, PlaceVia::Wifi};
    }
  }
  return std::nullopt;
}

bool locked_or_asleep(std::optional<SessionState> state) {
  return state && *state != SessionState::Active;
}

}  // namespace

bool timer_due(const TrackerTimer& timer, std::int64_t now) {
  return timer.next_due_ms <= now || timer.next_due_ms > sat_add(now, timer.interval_ms);
}

void timer_rearm(TrackerTimer& timer, std::int64_t now) {
  timer.next_due_ms = sat_add(now, timer.interval_ms);
}

ActivityTracker::ActivityTracker(std::int64_t now, std::vector<rules::KeywordRule> keyword_rules,
                                 rules::PrivacyRules privacy, StoredPause pause)
    : keyword_rules(std::move(keyword_rules)),
      privacy(std::move(privacy)),
      pause(pause),
      presence_timer{now, kPresenceIntervalMs},
      calls_timer{now, kCallsIntervalMs},
      checkpoint_timer{now, kCheckpointIntervalMs},
      place_timer{now, kPlaceIntervalMs},
      run_start_ms(now) {
  emitted_until_ms.fill(kNoTime);
}

std::int64_t tracker_next_due(const ActivityTracker& tracker) {
  return std::min({tracker.presence_timer.next_due_ms, tracker.calls_timer.next_due_ms,
                   tracker.checkpoint_timer.next_due_ms, tracker.place_timer.next_due_ms});
}

TrackerObservation tracker_observe(ActivityTracker& t, WindowProbe& window, PresenceProbe& presence,
                                   MediaProbe& media, PlaceProbe& place, std::int64_t now,
                                   bool recording) {
  TrackerObservation obs;
  const bool stepped_back = clock_stepped_back(t, now);

  if (t.running && t.pause.paused) {
    if (t.pause.until_ms && *t.pause.until_ms <= now) {
      t.pause = StoredPause{false, std::nullopt, now, true};
    } else {
      const std::int64_t longest = sat_add(now, kMaxPauseMs);
      t.pause.until_ms = std::min(t.pause.until_ms.value_or(longest), longest);
    }
  }

  if (!t.running || t.pause.paused) {
    const auto due = take_due_timers(t, now);
    if (t.started) {
      t.started = false;
      t.lock_checkpointed = false;
      obs.events = after_emitted(t, events_clip_before(close_spans(t, now), t.run_start_ms));
    }
    if (stepped_back) forget_emitted_after(t, now);
    obs.flush = due[kCheckpointTimer];
    obs.next_due_ms = tracker_next_due(t);
    return obs;
  }

  if (!t.started) {
    t.started = true;
    t.run_start_ms = now;
    for (TrackerTimer* timer : {&t.presence_timer, &t.calls_timer, &t.place_timer}) {
      timer->next_due_ms = std::min(timer->next_due_ms, now);
    }
  }
  const auto due = take_due_timers(t, now);

  if (due[kPresenceTimer]) {
    if (auto gap = presence.take_sleep_gap()) {
      // A clock set back after waking must not give asleep time in the future.
      gap->end = std::min(gap->end, now);
      append(obs.events, apply_sleep_gap(t.presence_span, *gap));
    }
    PresenceReading reading = sample_presence(presence, now);
    t.session_state = reading.state;
    if (reading.failure) obs.failures.push_back(*reading.failure);
    const bool away = locked_or_asleep(reading.state);
    std::optional<DesktopWindowData> focused;
    if (away) {
      t.last_window.reset();
    } else {
      focused = window_sample(t, window, obs.failures);
    }
    append(obs.events, apply_presence_sample(t.presence_span, reading.sample, now));
    span_update(t.window_span, std::move(focused), now, obs.events);
    if (away && !t.lock_checkpointed) {
      append(obs.events, checkpoint_spans(t, now));
      obs.flush = true;
    }
    t.lock_checkpointed = away;
  }

  if (due[kCallsTimer]) {
    span_update(t.call_span, call_sample(t, media, recording, obs.failures), now, obs.events);
  }

  if (due[kPlaceTimer]) {
    span_update(t.place_span, place_sample(t, place, obs.failures), now, obs.events);
  }

  if (due[kCheckpointTimer]) {
    append(obs.events, checkpoint_spans(t, now));
    obs.flush = true;
  }

  obs.events = after_emitted(t, events_clip_before(std::move(obs.events), t.run_start_ms));
  if (stepped_back) forget_emitted_after(t, now);
  obs.next_due_ms = tracker_next_due(t);
  return obs;
}

std::vector<ActivityEvent> tracker_close_all(ActivityTracker& tracker, std::int64_t now) {
  const bool stepped_back = clock_stepped_back(tracker, now);
  auto events = after_emitted(tracker, close_spans(tracker, now));
  if (stepped_back) forget_emitted_after(tracker, now);
  return events;
}

std::vector<ActivityEvent> tracker_checkpoint(ActivityTracker& tracker, std::int64_t now) {
  const bool stepped_back = clock_stepped_back(tracker, now);
  auto events = after_emitted(tracker, checkpoint_spans(tracker, now));
  if (stepped_back) forget_emitted_after(tracker, now);
  return events;
}

std::vector<ActivityEvent> events_clip_before(std::vector<ActivityEvent> events, std::int64_t cut) {
  std::erase_if(events, [cut](const ActivityEvent& event) {
    return sat_add(event.started_at_ms, event.duration_ms) <= cut;
  });
  for (ActivityEvent& event : events) {
    if (event.started_at_ms < cut) {
      event.duration_ms -= cut - event.started_at_ms;
      event.started_at_ms = cut;
    }
  }
  return events;
}

std::int64_t tracker_set_places(ActivityTracker& tracker, const PlaceList& places,
                                std::int64_t now) {
  if (!places.on || places.places.empty()) tracker.last_wifi.reset();
  tracker.places = places.places;
  tracker.places_on = places.on;
  tracker.place_timer.next_due_ms = std::min(tracker.place_timer.next_due_ms, now);
  return tracker.place_timer.next_due_ms;
}

}  // namespace uvy
