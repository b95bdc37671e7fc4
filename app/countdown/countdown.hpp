#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/countdown/countdown_in.hpp"
#include "app/nudges/nudges.hpp"
#include "app/nudges/shell_hooks.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/sleeper.hpp"

// The one countdown of the application: ticking in the menu-bar title each second, and one
// notification per key once its target is reached.
namespace uvy::app {

inline constexpr std::string_view kCountdownLogTarget = "uvy_desktop_lib::countdown";
inline constexpr std::string_view kCountdownShownEvent = "countdown://shown";
inline constexpr std::string_view kCountdownAnswerEvent = "countdown://answer";
// A notification posted this long after the target is the late one, without "more".
inline constexpr std::int64_t kCountdownLateMs = 300000;

// The countdown notification on screen.
struct ShownCountdown {
  std::string key;
  std::string id;  // lower-case
  std::int64_t shown_at = 0;
  bool late = false;
  bool operator==(const ShownCountdown&) const = default;
};

// Payload of "countdown://shown".
struct CountdownShown {
  std::string key;
  std::int64_t at = 0;
  bool late = false;
};

// Payload of "countdown://answer"; `answer` is "done", "more", "keep", or none for a click.
struct CountdownAnswer {
  std::string key;
  std::optional<std::string> answer;
  bool late = false;
  std::int64_t shown_at = 0;
  std::int64_t at = 0;
};

json::Value countdown_shown_json(const CountdownShown& shown);
json::Value countdown_answer_json(const CountdownAnswer& answer);

struct CountdownFields {
  std::optional<CountdownIn> countdown;
  std::optional<ShownCountdown> shown;
  // Last written to the menu-bar item.
  std::optional<std::string> tray_text;
};

class CountdownState {
 public:
  CountdownState(ShellHooks app, std::shared_ptr<NudgeState> nudges,
                 runtime::WallClock clock = runtime::system_wall_clock());
  // Ends the ticker's sleep, so its thread ends as soon as the state is gone.
  ~CountdownState();
  CountdownState(const CountdownState&) = delete;
  CountdownState& operator=(const CountdownState&) = delete;

  const ShellHooks app;
  const std::shared_ptr<NudgeState> nudges;
  const runtime::WallClock clock;
  runtime::Guarded<CountdownFields> lock;

  struct TickerWake;
  const std::shared_ptr<TickerWake> ticker_wake;
};

// "{m}:{ss}" under an hour, else "{h}:{mm}:{ss}".
std::string countdown_duration(std::int64_t ms, bool long_form);

// The menu-bar text at `now`: "{} left", "{} so far" or "+{} over"; none without a countdown.
std::optional<std::string> countdown_text(const std::optional<CountdownIn>& countdown,
                                          std::int64_t now);

// The notification posted `late_ms` after the target.
LocalNotification countdown_notification(const CountdownIn& countdown, std::int64_t late_ms);

// One step: the menu-bar text (touched only when it changed) and, once due, the key's one
// notification with "countdown://shown".
void countdown_tick(CountdownState& state);

// The countdown thread's body; ticks at once, then every second on `sleeper`, until the state
// is gone.
void countdown_ticker(std::weak_ptr<CountdownState> state,
                      std::shared_ptr<runtime::Sleeper> sleeper);

// Makes the state and starts its unnamed thread; null when the thread could not be made.
std::shared_ptr<CountdownState> countdown_start(
    ShellHooks app, std::shared_ptr<NudgeState> nudges, std::shared_ptr<runtime::Sleeper> sleeper,
    runtime::WallClock clock = runtime::system_wall_clock());

// The command's body: replaces or clears the countdown (another key takes the shown
// notification away), then ticks. Without a state it does nothing.
void countdown_set(const std::shared_ptr<CountdownState>& state,
                   std::optional<CountdownIn> countdown);

}  // namespace uvy::app
