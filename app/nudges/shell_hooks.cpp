#include "app/nudges/shell_hooks.hpp"

#include <utility>

#include "app/lib/base/app_state.hpp"
#include "app/lib/base/main_window.hpp"
#include "app/lib/base/shell_event_sink.hpp"
#include "app/tracking/tracker_status_command.hpp"
#include "platform/shell/menu.hpp"

namespace uvy::app {

ShellHooks shell_hooks(shell::AppHandle app, ShellHookParts parts) {
  ShellHooks hooks;
  hooks.events = std::make_shared<ShellEventSink>(app);
  hooks.show_main_window = std::move(parts.show_main_window);
  if (!hooks.show_main_window) hooks.show_main_window = [app] { show_main_window(app); };
  hooks.open_quick_log_window = std::move(parts.open_quick_log_window);
  hooks.tracker_state = std::move(parts.tracker_state);
  if (!hooks.tracker_state) {
    hooks.tracker_state = [app]() -> std::optional<std::string> {
      const auto state = app.try_state<AppState>();
      if (!state) return std::nullopt;
      // Only the state is read, so the accessibility flag of a fallback status does not matter.
      return std::string(tracker_state_text(tracker_status_snapshot(*state, false).state));
    };
  }
  hooks.set_tray_text = [app = std::move(app)](std::optional<std::string> title,
                                               std::string tooltip) {
    const auto tray = app.tray_by_id("main");
    if (!tray) return;
    (void)tray->set_title(std::move(title));
    (void)tray->set_tooltip(std::move(tooltip));
  };
  return hooks;
}

}  // namespace uvy::app
