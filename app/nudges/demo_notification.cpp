#include "app/nudges/demo_notification.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "app/lib/base/thread_sleep.hpp"
#include "core/time/saturating.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {

NudgeDto demo_nudge(std::int64_t now_ms) {
  const std::int64_t expires = sat_add(now_ms, 3600000);
  return NudgeDto{
      .id = std::string(kDemoNudgeId),
      .rule_key = "N-gap",
      .title = "UVY test notification",
      .body = "Pick a button, close it, or click it. Nothing is sent.",
      .actions = {{"yes", "Yes", false},
                  {"other", "Other (speak)", true},
                  {"ignore", "Ignore", false}},
      .status = "sent",
      .expires_at = format_rfc3339_ms(expires),
  };
}

void demo_notification_thread(std::shared_ptr<NudgeState> state,
                              std::shared_ptr<runtime::Sleeper> sleeper) {
  sleep_on_thread(*sleeper, std::chrono::seconds(3));
  const bool allowed = request_notification_permission(*state->notify, state->notifications_on);
  log::info(kAppLogTarget, "test notification allowed: {}", allowed);
  const auto shown = present_nudge(*state, demo_nudge(state->clock()));
  log::info(kAppLogTarget, "test notification shown: {}", shown.value_or(false));
}

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

bool start_demo_notification(std::shared_ptr<NudgeState> state,
                             std::shared_ptr<runtime::Sleeper> sleeper,
                             const DetachedThreadStarter& start) {
  return start([state = std::move(state), sleeper = std::move(sleeper)]() mutable {
    demo_notification_thread(std::move(state), std::move(sleeper));
  });
}

}  // namespace uvy::app
