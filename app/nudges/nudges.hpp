#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/nudges/nudge_dto.hpp"
#include "app/nudges/shell_hooks.hpp"
#include "app/platform/macos/notify/notify.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/wake_signal.hpp"

namespace uvy::runtime {
class Runtime;
}

// Nudges from the service shown as notifications, kept until answered or cleared.
namespace uvy::app {

class AppApiClient;

inline constexpr std::string_view kNudgesLogTarget = "uvy_desktop_lib::nudges";

// The nudge of the launch argument "--demo-notification"; answers to it are only logged.
inline constexpr std::string_view kDemoNudgeId = "00000000-0000-7000-8000-000000000001";

inline constexpr std::size_t kMaxNudgeButtons = 5;

// The countdown's notification categories (replies in them go to the countdown); no nudge may
// take them.
inline constexpr std::string_view kCountdownCategory = "UVY_countdown";
inline constexpr std::string_view kCountdownLateCategory = "UVY_countdown_late";

// A posted nudge: the notification exactly as it was posted, and the account signed in then
// (`shown_to` empty when no account was kept; holding none when nobody was signed in).
struct ShownNudge {
  LocalNotification notification;
  std::optional<std::optional<std::string>> shown_to;
  bool operator==(const ShownNudge&) const = default;
};

// Lower-case nudge id to the nudge as it was shown.
using ShownNudges = std::map<std::string, ShownNudge>;

struct NudgeStateOptions {
  ShellHooks app;
  std::shared_ptr<AppApiClient> api;
  std::shared_ptr<NotificationBridge> notify;
  // What setup_notifications answered; false without a bundle identifier.
  bool notifications_on = false;
  runtime::WallClock clock = runtime::system_wall_clock();
  // Runs the answers' requests; none: answers are not sent.
  runtime::Runtime* runtime = nullptr;
  // The account signed in right now, none when nobody is; kept with each shown nudge so that
  // only that account answers it. Without it no account is kept.
  std::function<std::optional<std::string>()> signed_in_user;
};

// The nudge side's managed state, shared by the live handler, the commands, the countdown and
// the reply routing. Only `shown` changes after creation.
class NudgeState {
 public:
  explicit NudgeState(NudgeStateOptions options);

  const ShellHooks app;
  const std::shared_ptr<AppApiClient> api;
  const std::shared_ptr<NotificationBridge> notify;
  const bool notifications_on;
  const runtime::WallClock clock;
  runtime::Runtime* const runtime;
  const std::function<std::optional<std::string>()> signed_in_user;
  runtime::Guarded<ShownNudges> shown;
};

// 36 bytes, "-" at 8, 13, 18 and 23, a hexadecimal digit (either case) everywhere else.
bool is_uuid_shaped(std::string_view id);
// 1 to 32 bytes of 0-9, a-z and "_".
bool is_action_id(std::string_view id);

// The notification a shown nudge becomes: lower-case id, "-" of the rule key as "_", and the
// first five buttons with valid ids.
LocalNotification nudge_notification(const NudgeDto& nudge);

// True when posted, false when skipped (not "sent", not UUID-shaped, expired, the countdown's
// category, logged), or the failure's text when the centre could not take it.
std::expected<bool, std::string> present_nudge(NudgeState& state, NudgeDto nudge);

// Forgets the nudge and takes its notification off the screen.
void clear_nudge(NudgeState& state, std::string_view nudge_id);

// Removes and returns the entry whose key is `id` byte for byte. The caller holds the lock.
std::optional<ShownNudge> take_shown_nudge(ShownNudges& shown, std::string_view id);

// One live message: shows a nudge, clears one, or does nothing; unreadable text is dropped.
void apply_live_message(NudgeState& state, std::string_view text);

// The live-message handler: applies the message, then wakes the upload loop when the account's
// settings changed.
void on_live_message(NudgeState& state, const runtime::WakeSignal& upload_wake,
                     std::string_view text);
std::function<void(std::string_view)> live_message_handler(std::shared_ptr<NudgeState> state,
                                                           runtime::WakeSignal upload_wake);

}  // namespace uvy::app
