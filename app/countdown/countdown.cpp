#include "app/countdown/countdown.hpp"

#include <fmt/format.h>

#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text/unicode.hpp"
#include "core/time/saturating.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/wait.hpp"

namespace uvy::app {
namespace {

constexpr std::int64_t kHourMs = 3600000;
constexpr std::int64_t kShortFormMaxMs = kHourMs - 1;
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max();
constexpr std::chrono::seconds kTickEvery{1};

// "UVY · {}": U+00B7 between two blanks.
constexpr std::string_view kTooltipPrefix = "UVY \xC2\xB7 ";

std::string tooltip_for(const CountdownState& state, const std::optional<std::string>& text) {
  if (text) return std::string(kTooltipPrefix) + *text;
  if (state.app.tracker_state && state.app.tracker_state() == "paused") return "UVY (paused)";
  return "UVY";
}

}  // namespace

// How the ticker's sleep is cut short once the state is gone.
struct CountdownState::TickerWake {
  std::mutex mutex;
  bool gone = false;
  runtime::detail::WaiterPtr waiter;
};

CountdownState::CountdownState(ShellHooks hooks, std::shared_ptr<NudgeState> nudge_state,
                               runtime::WallClock wall_clock)
    : app(std::move(hooks)),
      nudges(std::move(nudge_state)),
      clock(std::move(wall_clock)),
      ticker_wake(std::make_shared<TickerWake>()) {}

CountdownState::~CountdownState() {
  std::lock_guard lock(ticker_wake->mutex);
  ticker_wake->gone = true;
  if (ticker_wake->waiter) ticker_wake->waiter->fire(runtime::detail::WakeReason::Notified);
}

json::Value countdown_shown_json(const CountdownShown& shown) {
  json::Value out = json::Value::object();
  out["key"] = shown.key;
  out["at"] = shown.at;
  out["late"] = shown.late;
  return out;
}

json::Value countdown_answer_json(const CountdownAnswer& answer) {
  json::Value out = json::Value::object();
  out["key"] = answer.key;
  out["answer"] = answer.answer ? json::Value(*answer.answer) : json::Value(nullptr);
  out["late"] = answer.late;
  out["shown_at"] = answer.shown_at;
  out["at"] = answer.at;
  return out;
}

std::string countdown_duration(std::int64_t ms, bool long_form) {
  const std::int64_t seconds = ms / 1000;
  if (!long_form) return fmt::format("{}:{:02}", (seconds % 3600) / 60, seconds % 60);
  return fmt::format("{}:{:02}:{:02}", ms / kHourMs, (seconds % 3600) / 60, seconds % 60);
}

// The differences saturate: `since` and `target` are any i64 the front end sent.
std::optional<std::string> countdown_text(const std::optional<CountdownIn>& countdown,
                                          std::int64_t now) {
  if (!countdown) return std::nullopt;
  if (countdown->shows == "so_far") {
    const std::int64_t elapsed = sat_sub(now, countdown->since);
    const std::int64_t d = std::max<std::int64_t>(elapsed, 0);
    return countdown_duration(d, elapsed > kShortFormMaxMs) + " so far";
  }
  if (now < countdown->target) {
    // Whole seconds, rounded up: 1 ms left shows as a second.
    const std::int64_t left = sat_sub(countdown->target, now);
    const std::int64_t seconds = left / 1000 + (left % 1000 != 0 ? 1 : 0);
    const std::int64_t d = seconds > kMaxMs / 1000 ? kMaxMs : seconds * 1000;
    return countdown_duration(d, d > kShortFormMaxMs) + " left";
  }
  const std::int64_t over = sat_sub(now, countdown->target);
  const std::int64_t d = std::max<std::int64_t>(over, 0);
  return "+" + countdown_duration(d, over > kShortFormMaxMs) + " over";
}

LocalNotification countdown_notification(const CountdownIn& countdown, std::int64_t late_ms) {
  const bool late = late_ms >= kCountdownLateMs;
  LocalNotification notification;
  notification.id = text::to_lower(countdown.block_id);
  notification.category = std::string(late ? kCountdownLateCategory : kCountdownCategory);
  notification.title = late ? countdown.late_title : countdown.title;
  notification.body = late ? countdown.late_body : countdown.body;
  notification.actions.push_back({"done", countdown.done, false});
  if (!late) notification.actions.push_back({"more", countdown.more, false});
  notification.actions.push_back({"keep", countdown.keep_going, false});
  return notification;
}

void countdown_tick(CountdownState& state) {
  const std::int64_t now = state.clock();
  std::optional<std::string> text;
  bool text_changed = false;
  std::optional<LocalNotification> notification;
  std::optional<CountdownShown> shown_event;
  std::optional<ShownCountdown> recorded;
  {
    auto fields = state.lock.lock();
    if (!fields) return;
    CountdownFields& f = **fields;
    text = countdown_text(f.countdown, now);
    if (f.countdown && now >= f.countdown->target &&
        (!f.shown || f.shown->key != f.countdown->key)) {
      const std::int64_t late = sat_sub(now, f.countdown->target);
      notification = countdown_notification(*f.countdown, late);
      // Recorded before the lock goes, so a concurrent tick does not post it again.
      f.shown = ShownCountdown{f.countdown->key, notification->id, now, late >= kCountdownLateMs};
      recorded = f.shown;
      shown_event = CountdownShown{f.countdown->key, now, f.shown->late};
    }
    if (f.tray_text != text) {
      f.tray_text = text;
      text_changed = true;
    }
  }
  // Another tick or a clear may have written in the meantime and been overtaken by this write:
  // the text last stored is written again until the menu bar shows it.
  while (text_changed && state.app.set_tray_text) {
    state.app.set_tray_text(text, tooltip_for(state, text));
    auto fields = state.lock.lock();
    if (!fields || (*fields)->tray_text == text) break;
    text = (*fields)->tray_text;
  }
  if (!notification) return;
  const NudgeState& nudges = *state.nudges;
  if (auto posted = post_notification(*nudges.notify, nudges.notifications_on, *notification);
      !posted) {
    log::warn(kCountdownLogTarget, "the countdown's notification wasn't shown: {}", posted.error());
    return;
  }
  // A clear or replacement that came between the decision and the post removed nothing yet:
  // take this notification away again, and say nothing of it.
  bool still_shown = false;
  bool id_in_use = false;
  if (auto fields = state.lock.lock()) {
    const auto& shown = (*fields)->shown;
    still_shown = shown == recorded;
    id_in_use = shown && shown->id == recorded->id;
  } else {
    still_shown = true;  // nothing to compare with: as posted
  }
  if (!still_shown) {
    if (!id_in_use) {
      if (auto removed =
              remove_notifications(*nudges.notify, nudges.notifications_on, recorded->id);
          !removed) {
        log::warn(kCountdownLogTarget, "clearing the countdown's notification failed: {}",
                  removed.error());
      }
    }
    return;
  }
  if (state.app.events) {
    state.app.events->emit_to("main", kCountdownShownEvent, countdown_shown_json(*shown_event));
  }
}

void countdown_ticker(std::weak_ptr<CountdownState> weak,
                      std::shared_ptr<runtime::Sleeper> sleeper) {
  std::shared_ptr<CountdownState::TickerWake> wake;
  for (;;) {
    {
      auto state = weak.lock();
      if (!state) return;
      wake = state->ticker_wake;
      countdown_tick(*state);
    }
    const auto deadline = runtime::Deadline::after(*sleeper, kTickEvery);
    while (sleeper->now() < deadline.at) {
      auto waiter = runtime::detail::thread_waiter();
      {
        std::lock_guard lock(wake->mutex);
        if (wake->gone) return;
        wake->waiter = waiter;
      }
      runtime::detail::block(waiter, deadline);
      std::lock_guard lock(wake->mutex);
      wake->waiter = nullptr;
      if (wake->gone) return;
    }
  }
}

std::shared_ptr<CountdownState> countdown_start(ShellHooks app, std::shared_ptr<NudgeState> nudges,
                                                std::shared_ptr<runtime::Sleeper> sleeper,
                                                runtime::WallClock clock) {
  auto state =
      std::make_shared<CountdownState>(std::move(app), std::move(nudges), std::move(clock));
  try {
    std::thread(countdown_ticker, std::weak_ptr<CountdownState>(state), std::move(sleeper))
        .detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return state;
}

void countdown_set(const std::shared_ptr<CountdownState>& state,
                   std::optional<CountdownIn> countdown) {
  if (!state) return;
  std::optional<std::string> removed_id;
  {
    auto fields = state->lock.lock();
    if (!fields) return;
    CountdownFields& f = **fields;
    if (f.shown && (!countdown || countdown->key != f.shown->key)) {
      removed_id = std::move(f.shown->id);
      f.shown.reset();
    }
    f.countdown = std::move(countdown);
  }
  if (removed_id) {
    const NudgeState& nudges = *state->nudges;
    if (auto removed = remove_notifications(*nudges.notify, nudges.notifications_on, *removed_id);
        !removed) {
      log::warn(kCountdownLogTarget, "clearing the countdown's notification failed: {}",
                removed.error());
    }
  }
  countdown_tick(*state);
}

}  // namespace uvy::app
