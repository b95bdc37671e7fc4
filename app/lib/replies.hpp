#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/countdown/countdown.hpp"
#include "app/nudges/nudges.hpp"
#include "app/platform/macos/notify/notify.hpp"
#include "platform/runtime/guarded.hpp"

// Every user reply to a notification of the application: the countdown's answer, the demo
// nudge's log line, or a nudge's answer posted to the service.
namespace uvy::app {

inline constexpr std::string_view kNudgeActionEvent = "nudge://action";
inline constexpr std::uint64_t kNudgeAnswerTimeoutMs = 30000;

// The cells through which the reply handler reaches the countdown and the nudges. Both start
// empty and are filled once by the setup step; copies share the cells.
struct ReplyTargets {
  using CountdownCell = runtime::Guarded<std::shared_ptr<CountdownState>>;
  using NudgeCell = runtime::Guarded<std::shared_ptr<NudgeState>>;

  std::shared_ptr<CountdownCell> countdown = std::make_shared<CountdownCell>();
  std::shared_ptr<NudgeCell> nudges = std::make_shared<NudgeCell>();
};

// Whether the reply answers a countdown notification, by its category.
bool is_countdown_category(std::string_view category);

// Runs on the centre's delegate thread and never waits for the network: a nudge's request goes
// to a detached `send_nudge_answer` task.
void route_notification_reply(const ReplyTargets& targets, NotificationReply reply);

// The reply handler for setup_notifications.
ReplyHandler reply_handler(ReplyTargets targets);

// One POST of an answer or dismissal through the nudges' API client, with one session refresh
// and resend after a 401; failures are logged. With `shown_to`, only a session of that account
// (none: nobody) sends it; another account's is treated as signed out.
boost::asio::awaitable<void> send_nudge_answer(
    std::shared_ptr<NudgeState> state, std::string path, std::string body,
    std::optional<std::optional<std::string>> shown_to = std::nullopt);

}  // namespace uvy::app
