#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/countdown/countdown.hpp"
#include "app/lib/replies.hpp"
#include "app/nudges/demo_notification.hpp"
#include "app/nudges/nudges.hpp"
#include "app/nudges/shell_hooks.hpp"
#include "platform/os/notification_center.hpp"
#include "platform/runtime/once_cell.hpp"
#include "platform/runtime/wake_signal.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

inline constexpr std::string_view kDemoNotificationArgument = "--demo-notification";

struct NotifySetupOptions {
  std::shared_ptr<os::NotificationCenter> center;
  std::shared_ptr<AppApiClient> api;
  ShellHookParts parts;
  runtime::WakeSignal upload_wake;
  // The live channel's handler cell (a cell already set keeps its handler); none: the managed
  // UiHost's, and without one the handler is not installed.
  std::shared_ptr<runtime::OnceCell<std::function<void(std::string_view)>>> live_handler;
  // Times the countdown, the demo and the permission waits; none: the app runtime's.
  std::shared_ptr<runtime::Sleeper> sleeper;
  runtime::WallClock clock = runtime::system_wall_clock();
  // Starts the demo's thread; a plain detached thread in the application.
  DetachedThreadStarter start_demo_thread = start_detached_thread;
  // The account signed in right now, kept with each shown nudge.
  std::function<std::optional<std::string>()> signed_in_user;
};

struct NotifySide {
  std::shared_ptr<NotificationBridge> bridge;
  ReplyTargets targets;
  std::shared_ptr<NudgeState> nudges;
  std::shared_ptr<CountdownState> countdown;
};

// The notification steps of start-up, in order: the reply cells and the delegate, the nudge
// state (managed), the countdown (managed), the demo thread for "--demo-notification", and the
// live-message handler. Fails when the countdown thread or the demo thread cannot start.
std::expected<NotifySide, std::string> setup_notification_side(const shell::AppHandle& app,
                                                               NotifySetupOptions options);

}  // namespace uvy::app
