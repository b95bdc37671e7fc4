#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "app/nudges/nudges.hpp"
#include "platform/runtime/sleeper.hpp"

namespace uvy::app {

inline constexpr std::string_view kAppLogTarget = "uvy_desktop_lib";

// The sample nudge of "--demo-notification", expiring an hour after `now_ms`.
NudgeDto demo_nudge(std::int64_t now_ms);

// The demo thread's body: 3 s on `sleeper`, the permission question, then the sample nudge, with
// one log line for each answer.
void demo_notification_thread(std::shared_ptr<NudgeState> state,
                              std::shared_ptr<runtime::Sleeper> sleeper);

// Starts `body` on a detached, unnamed thread; false when no thread could be made.
using DetachedThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

// Runs the body on a detached thread of its own; false when no thread could be made.
bool start_demo_notification(std::shared_ptr<NudgeState> state,
                             std::shared_ptr<runtime::Sleeper> sleeper,
                             const DetachedThreadStarter& start = start_detached_thread);

}  // namespace uvy::app
