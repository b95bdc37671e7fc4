#include "app/tracking/tracker_thread.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "app/tracking/pause_rules.hpp"
#include "app/tracking/tracker_handle.hpp"
#include "core/rules/keywords.hpp"
#include "core/rules/privacy.hpp"
#include "core/time/saturating.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {

namespace {

void make_due(TrackerTimer& timer, std::int64_t now) {
  timer.next_due_ms = std::min(timer.next_due_ms, now);
}

// Presence and window, calls and place; never the checkpoint.
void make_samplings_due(ActivityTracker& tracker, std::int64_t now) {
  make_due(tracker.presence_timer, now);
  make_due(tracker.calls_timer, now);
  make_due(tracker.place_timer, now);
}

std::vector<ActivityEvent> close_run(ActivityTracker& tracker, std::int64_t now) {
  if (!tracker.started) return {};
  tracker.started = false;
  tracker.lock_checkpointed = false;
  return events_clip_before(tracker_close_all(tracker, now), tracker.run_start_ms);
}

void save(TrackerContext& ctx, std::string_view key, json::Value value) {
  if (ctx.env.save_setting) ctx.env.save_setting(key, std::move(value));
}

void apply_effect(TrackerContext& ctx, PauseEffect effect, std::int64_t now) {
  if (effect == PauseEffect::MakeDue) {
    make_samplings_due(ctx.tracker, now);
  } else {
    store_events(ctx, close_run(ctx.tracker, now));
  }
}

std::uint64_t pending_events(TrackerContext& ctx) {
  auto outbox = ctx.outbox->lock();
  if (!outbox) return 0;
  auto statement = (*outbox)->conn.prepare(kPendingEventsQuery);
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row) return 0;
  return static_cast<std::uint64_t>(std::max<std::int64_t>(statement->column_int64(0), 0));
}

void log_new_failures(TrackerContext& ctx, const std::vector<SourceFailure>& failures) {
  for (const auto& failure : failures) {
    if (std::find(ctx.last_failures.begin(), ctx.last_failures.end(), failure) ==
        ctx.last_failures.end()) {
      log::warn(kTrackingLogTarget, "{} source: {}", source_name(failure.source), failure.error);
    }
  }
  ctx.last_failures = failures;
}

}  // namespace

std::string_view source_name(std::uint8_t source) {
  switch (source) {
    case 0:
      return "window";
    case 1:
      return "idle";
    case 2:
      return "microphone and camera";
    default:
      return "Wi-Fi";
  }
}

std::unique_ptr<TrackerContext> make_tracker_context(TrackerEnv env, SharedOutbox outbox,
                                                     runtime::WakeSignal upload_wake,
                                                     SharedTrackerStatus status,
                                                     RecordingFlag recording,
                                                     const LocalSettings& settings) {
  const os::Pid own_pid = env.own_pid.value_or(static_cast<os::Pid>(::getpid()));
  const std::int64_t now = env.clock();
  ActivityTracker tracker(
      now, rules::compile_keyword_rules(settings.keywords),
      rules::compile_privacy_rules(settings.privacy.excluded, settings.privacy.private_),
      pause_at_startup(settings.pause, now));
  tracker_set_places(tracker, settings.places, now);
  os::DesktopServices d = env.desktop;
  SharedPresenceState presence = env.presence;
  return std::unique_ptr<TrackerContext>(
      new TrackerContext{std::move(tracker),
                         settings.pause,
                         std::move(env),
                         {},
                         std::nullopt,
                         std::nullopt,
                         std::nullopt,
                         std::move(outbox),
                         std::move(upload_wake),
                         std::move(status),
                         std::move(recording),
                         MacWindowProbe(d.workspace, d.accessibility, d.windows, d.displays),
                         MacPresenceProbe(std::move(presence), d.idle),
                         MacMediaProbe(own_pid, d.audio, d.camera, d.workspace),
                         MacPlaceProbe(d.location, d.wifi)});
}

std::expected<TrackerHandle, std::error_code> tracker_start(TrackerEnv env, SharedOutbox outbox,
                                                            runtime::WakeSignal upload_wake,
                                                            LocalSettings settings,
                                                            RecordingFlag recording) {
  auto [sender, receiver] = runtime::channel<TrackerMessage>();
  auto status = std::make_shared<runtime::Guarded<TrackerStatus>>(
      initial_tracker_status(env.desktop.accessibility.is_process_trusted()));
  ThreadSpawner spawn = env.spawn;
  // The context is built on the thread, with the thread's first reading of now.
  auto body = [receiver = std::make_shared<TrackerReceiver>(std::move(receiver)), self = sender,
               env = std::move(env), outbox = std::move(outbox),
               upload_wake = std::move(upload_wake), status, recording = std::move(recording),
               settings = std::move(settings)]() mutable {
    TrackerSender wake_sender = self;
    env.presence->wake_callback.set([wake_sender] { wake_tracker(wake_sender); });
    auto ctx = make_tracker_context(std::move(env), std::move(outbox), std::move(upload_wake),
                                    status, std::move(recording), settings);
    tracker_loop(std::move(*receiver), std::move(self), std::move(ctx));
  };
  auto thread = spawn(std::string(kTrackerThreadName), std::move(body));
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return TrackerHandle{std::move(sender), std::move(status)};
}

void tracker_loop(TrackerReceiver receiver, TrackerSender self,
                  std::unique_ptr<TrackerContext> ctx) {
  // The loop's own copy would keep the channel open forever; only the wake-up callback's stays.
  self = TrackerSender();
  runtime::Sleeper& sleeper = *ctx->env.sleeper;
  for (;;) {
    const std::int64_t next_due = tracker_pass(*ctx);
    const std::int64_t now = ctx->env.clock();
    const std::int64_t wait = std::clamp<std::int64_t>(sat_sub(next_due, now), 0, kLongestWaitMs);
    auto message =
        receiver.wait_until(runtime::Deadline::after(sleeper, std::chrono::milliseconds(wait)));
    if (!message) {
      if (message.error() == runtime::RecvError::Closed) return;
      continue;  // the deadline passed
    }
    if (!handle_tracker_message(*ctx, std::move(*message))) return;
    for (;;) {
      auto queued = receiver.try_receive();
      if (!queued) break;
      if (!handle_tracker_message(*ctx, std::move(*queued))) return;
    }
  }
}

std::int64_t tracker_pass(TrackerContext& ctx) {
  const std::int64_t now = ctx.env.clock();
  TrackerObservation observation =
      tracker_observe(ctx.tracker, ctx.window, ctx.presence, ctx.media, ctx.place, now,
                      ctx.recording && ctx.recording->load());
  store_events(ctx, observation.events);
  log_new_failures(ctx, observation.failures);
  if (ctx.tracker.last_wifi) {
    const WifiStatus wifi = wifi_status_from_reading(*ctx.tracker.last_wifi);
    if (!ctx.last_wifi || ctx.last_wifi->name != wifi.name ||
        ctx.last_wifi->access != wifi.access) {
      if (ctx.env.events) (void)emit_wifi_changed(*ctx.env.events, wifi);
      ctx.last_wifi = wifi;
    }
  }
  if (observation.flush) ctx.upload_wake.raise();
  (void)publish_tracker_status(ctx, now);
  return observation.next_due_ms;
}

void store_events(TrackerContext& ctx, const std::vector<ActivityEvent>& events) {
  if (events.empty()) return;
  if (!ctx.owner) {
    log::warn(kTrackingLogTarget, "{} event(s) recorded while signed out: not stored",
              events.size());
    return;
  }
  auto outbox = ctx.outbox->lock();
  if (!outbox) {
    log::error(kTrackingLogTarget, "outbox lock poisoned: events not stored");
    return;
  }
  auto stored = outbox_append(**outbox, *ctx.owner, events);
  if (stored) return;
  const OutboxError& error = stored.error();
  if (error.is<OutboxError::NotOwner>()) {
    log::warn(kTrackingLogTarget,
              "{} event(s) of an earlier session not stored: the outbox is another account's",
              events.size());
  } else if (error.is<OutboxError::Invalid>()) {
    // The batch was refused before any write: keep the good ones.
    for (const auto& event : events) {
      auto single = outbox_append(**outbox, *ctx.owner, std::vector<ActivityEvent>{event});
      if (!single) log::warn(kTrackingLogTarget, "{}", outbox_error_display(single.error()));
    }
  } else {
    log::error(kTrackingLogTarget, "{}", outbox_error_display(error));
  }
}

TrackerStatus publish_tracker_status(TrackerContext& ctx, std::int64_t now) {
  ActivityTracker& tracker = ctx.tracker;
  if (tracker.pause != ctx.last_saved_pause) {
    save(ctx, kPauseKey, stored_pause_to_json(tracker.pause));
    ctx.last_saved_pause = tracker.pause;
  }

  TrackerStatus status;
  if (!tracker.running) {
    status.state = TrackerState::Disabled;
  } else if (tracker.pause.paused) {
    // A pause ended here is saved by the next step.
    status.state = hold_pause(tracker.pause, now) ? TrackerState::Paused : TrackerState::Tracking;
  } else {
    status.state = TrackerState::Tracking;
  }

  if (status.state == TrackerState::Tracking && tracker.started) {
    status.session = tracker.session_state;
    if (tracker.last_window) {
      const auto host = tracker.last_window->host
                            ? std::optional<std::string_view>(*tracker.last_window->host)
                            : std::nullopt;
      if (rules::privacy_rule_match(tracker.privacy, tracker.last_window->app_key, host) !=
          rules::PrivacyVerdict::Excluded) {
        status.focused_app = tracker.last_window->app_key;
      }
    }
  }

  // The outbox lock is released before the status lock is taken.
  status.pending_events = pending_events(ctx);
  status.accessibility_granted = ctx.env.desktop.accessibility.is_process_trusted();
  for (const auto& failure : ctx.last_failures) {
    status.source_errors.push_back(
        fmt::format("{}: {}", source_name(failure.source), failure.error));
  }
  if (tracker.pause.paused) status.paused_until_ms = tracker.pause.until_ms;

  bool changed = false;
  {
    auto shared = ctx.status->lock();
    if (!shared) return status;
    changed = **shared != status;
    **shared = status;
  }
  if (changed && ctx.env.events) {
    (void)ctx.env.events->emit_all(kTrackerStatusEvent, tracker_status_json(status));
  }
  return status;
}

bool handle_tracker_message(TrackerContext& ctx, TrackerMessage message) {
  const std::int64_t now = ctx.env.clock();
  ActivityTracker& tracker = ctx.tracker;
  std::optional<StatusReply> reply;
  bool go_on = true;

  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, tracker_msg::SampleNow>) {
          make_samplings_due(tracker, now);
        } else if constexpr (std::is_same_v<M, tracker_msg::PauseUntil>) {
          apply_effect(ctx, apply_pause_until(tracker.pause, m.until_ms, now), now);
          ctx.upload_wake.raise();
          reply = std::move(m.reply);
        } else if constexpr (std::is_same_v<M, tracker_msg::PauseFor>) {
          apply_effect(ctx, apply_pause_for(tracker.pause, m.duration_ms, now), now);
          ctx.upload_wake.raise();
          reply = std::move(m.reply);
        } else if constexpr (std::is_same_v<M, tracker_msg::Resume>) {
          apply_effect(ctx, apply_resume(tracker.pause, now), now);
          ctx.upload_wake.raise();
          reply = std::move(m.reply);
        } else if constexpr (std::is_same_v<M, tracker_msg::ServerTracking>) {
          // While a local change is pending, the service showing the state it last took from
          // here is that push coming back, older than the change whatever its time says: the
          // service stamps the push on arrival and its Date header has whole seconds only.
          const bool own_push = tracker.pause.pending && ctx.pause_accepted == m.paused;
          const std::optional<std::int64_t> changed_at = own_push ? std::nullopt : m.changed_at_ms;
          apply_effect(ctx, apply_server_tracking(tracker.pause, changed_at, m.paused, now), now);
          if (ctx.pause_accepted != m.paused) ctx.pause_accepted.reset();
        } else if constexpr (std::is_same_v<M, tracker_msg::PauseSynced>) {
          apply_pause_synced(tracker.pause, m.paused);
          ctx.pause_accepted = m.paused;
        } else if constexpr (std::is_same_v<M, tracker_msg::PendingPause>) {
          (void)m.reply.send(pending_pause_answer(tracker.pause));
        } else if constexpr (std::is_same_v<M, tracker_msg::SetPrivacy>) {
          rules::PrivacyRules rules = rules::compile_privacy_rules(m.excluded, m.private_);
          save(ctx, kPrivacyKey, privacy_lists_to_json(PrivacyLists{m.excluded, m.private_}));
          tracker.privacy = std::move(rules);
          make_samplings_due(tracker, now);
          reply = std::move(m.reply);
        } else if constexpr (std::is_same_v<M, tracker_msg::SetKeywords>) {
          tracker.keyword_rules = rules::KeywordMatcher(rules::compile_keyword_rules(m.keywords));
          save(ctx, kKeywordsKey, text_list_to_json(m.keywords));
        } else if constexpr (std::is_same_v<M, tracker_msg::SetPlaces>) {
          if (m.on != tracker.places_on || m.places != tracker.places) {
            PlaceList list{std::move(m.places), m.on};
            save(ctx, kPlacesKey, place_list_to_json(list));
            tracker_set_places(tracker, list, now);
          }
        } else if constexpr (std::is_same_v<M, tracker_msg::SetOwner>) {
          if (m.owner != ctx.owner) {
            ctx.pause_accepted.reset();
            tracker.running = false;
            // Stored while the old owner is still in place.
            store_events(ctx, close_run(tracker, now));
            ctx.owner = std::move(m.owner);
            if (ctx.owner) {
              tracker.running = true;
              make_samplings_due(tracker, now);
            }
          }
          reply = std::move(m.reply);
        } else if constexpr (std::is_same_v<M, tracker_msg::Flush>) {
          make_due(tracker.checkpoint_timer, now);
        } else if constexpr (std::is_same_v<M, tracker_msg::Shutdown>) {
          store_events(ctx, close_run(tracker, now));
          (void)publish_tracker_status(ctx, now);
          (void)m.reply.send(TrackerStopped{});
          go_on = false;
        }
      },
      message);
  if (!go_on) return false;

  TrackerStatus status = publish_tracker_status(ctx, now);
  if (reply) (void)reply->send(std::move(status));
  return true;
}

}  // namespace uvy::app
