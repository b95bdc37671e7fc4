#include "app/nudges/nudge_commands.hpp"

#include <exception>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace uvy::app {

std::expected<bool, std::string> nudge_show(NudgeState& state, NudgeDto nudge) {
  auto shown = present_nudge(state, std::move(nudge));
  if (!shown) return std::unexpected(std::string(kNotificationFailed));
  return *shown;
}

void nudge_clear(NudgeState& state, std::string_view nudge_id) { clear_nudge(state, nudge_id); }

NotificationPermission notifications_permission_blocking(const NudgeState& state) {
  return read_notification_permission(*state.notify, state.notifications_on);
}

boost::asio::awaitable<std::expected<std::string, std::string>> notifications_permission(
    runtime::Runtime& runtime, std::shared_ptr<NudgeState> state) {
  auto work = [state] { return notifications_permission_blocking(*state); };
  try {
    const NotificationPermission permission = co_await runtime.run_blocking(std::move(work));
    co_return std::string(permission_text(permission));
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kNotificationFailed));
  }
}

boost::asio::awaitable<std::expected<bool, std::string>> notifications_request_permission(
    runtime::Runtime& runtime, std::shared_ptr<NudgeState> state) {
  auto work = [state] {
    return request_notification_permission(*state->notify, state->notifications_on);
  };
  try {
    const bool granted = co_await runtime.run_blocking(std::move(work));
    co_return granted;
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kNotificationFailed));
  }
}

}  // namespace uvy::app
