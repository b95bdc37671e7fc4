#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "app/nudges/nudges.hpp"

namespace uvy::runtime {
class Runtime;
}

// The bodies of the nudge and notification-permission commands; the command layer reads their
// arguments and writes their answers.
namespace uvy::app {

inline constexpr std::string_view kNotificationFailed = "notification_failed";

// True when shown, false when skipped; "notification_failed" when the centre could not take it.
std::expected<bool, std::string> nudge_show(NudgeState& state, NudgeDto nudge);

void nudge_clear(NudgeState& state, std::string_view nudge_id);

// Blocks up to 5 s; "unavailable" at once with notifications off.
NotificationPermission notifications_permission_blocking(const NudgeState& state);

// Both run their wait on the blocking pool; "notification_failed" when that work did not finish.
boost::asio::awaitable<std::expected<std::string, std::string>> notifications_permission(
    runtime::Runtime& runtime, std::shared_ptr<NudgeState> state);
boost::asio::awaitable<std::expected<bool, std::string>> notifications_request_permission(
    runtime::Runtime& runtime, std::shared_ptr<NudgeState> state);

}  // namespace uvy::app
