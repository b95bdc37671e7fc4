#include "app/lib/notify_setup.hpp"

#include <algorithm>
#include <utility>

#include "app/commands_ui/ui_host.hpp"
#include "app/nudges/demo_notification.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {

std::expected<NotifySide, std::string> setup_notification_side(const shell::AppHandle& app,
                                                               NotifySetupOptions options) {
  const auto runtime = app.runtime();
  auto sleeper = options.sleeper;
  if (!sleeper && runtime) sleeper = runtime->sleeper();
  if (!sleeper) return std::unexpected(std::string("the app's runtime is gone"));

  NotifySide side;
  side.bridge = std::make_shared<NotificationBridge>(options.center, sleeper, options.clock);
  const bool on = setup_notifications(*side.bridge, reply_handler(side.targets));

  ShellHooks hooks = shell_hooks(app, std::move(options.parts));
  side.nudges = std::make_shared<NudgeState>(NudgeStateOptions{
      .app = hooks,
      .api = std::move(options.api),
      .notify = side.bridge,
      .notifications_on = on,
      .clock = options.clock,
      .runtime = runtime.get(),
      .signed_in_user = std::move(options.signed_in_user),
  });
  if (auto cell = side.targets.nudges->lock()) **cell = side.nudges;
  app.manage(side.nudges);

  side.countdown = countdown_start(std::move(hooks), side.nudges, sleeper, options.clock);
  if (!side.countdown) return std::unexpected(std::string("the countdown thread didn't start"));
  if (auto cell = side.targets.countdown->lock()) **cell = side.countdown;
  app.manage(side.countdown);

  const auto& args = app.args();
  if (std::ranges::find(args, kDemoNotificationArgument) != args.end()) {
    if (!start_demo_notification(side.nudges, sleeper, options.start_demo_thread)) {
      // Start-up ends here: nothing is left for the delegate to route to.
      if (auto cell = side.targets.nudges->lock()) **cell = nullptr;
      if (auto cell = side.targets.countdown->lock()) **cell = nullptr;
      return std::unexpected(std::string("the demo notification thread didn't start"));
    }
  }
  auto slot = std::move(options.live_handler);
  if (!slot) {
    if (const auto host = app.try_state<UiHost>()) slot = host->live_message_handler;
  }
  if (slot) slot->set(live_message_handler(side.nudges, options.upload_wake));
  return side;
}

}  // namespace uvy::app
