#pragma once

#include <string>
#include <string_view>

#include "app/settings/local_settings.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/shortcut.hpp"

// The system-wide shortcut that opens the quick-log window, and that window.
namespace uvy::app {

inline constexpr std::string_view kShortcutTarget = "uvy_desktop_lib::shortcut";
inline constexpr std::string_view kQuickLogLabel = "quick-log";
inline constexpr std::string_view kQuickLogOpenEvent = "quick-log://open";

struct QuickLogShortcutStatus {
  std::string accelerator;
  bool registered = false;
  bool operator==(const QuickLogShortcutStatus&) const = default;
};

// Managed before the setup step: empty and unregistered until the first registration.
struct QuickLogShortcut {
  runtime::Guarded<QuickLogShortcutStatus> status;
};

std::string_view default_quick_log_accelerator();

// A copy of the status; {"Ctrl+Comma", false} when the lock is poisoned.
QuickLogShortcutStatus quick_log_shortcut_read(QuickLogShortcut& shortcut);

// {"accelerator":..,"registered":..}
std::string quick_log_shortcut_answer(const QuickLogShortcutStatus& status);

// Registers the new chord before dropping the old one, so a failed change keeps the working
// shortcut. The whole change runs on the main thread: two changes never interleave.
QuickLogShortcutStatus register_quick_log_shortcut(const shell::AppHandle& app,
                                                   std::string accelerator);

void quick_log_shortcut_pressed(shell::AppHandle& app, const shell::Shortcut& shortcut,
                                const shell::ShortcutEvent& event);

// Where the window goes on a monitor: centred by its 508-pixel logical width, its top at a sixth
// of the monitor's height.
shell::PhysicalPosition quick_log_position(const shell::Monitor& monitor);

// Signed out: the main window instead. Never fails to its caller; failures are logged.
void open_quick_log_window(const shell::AppHandle& app);

// The command's body: a missing or blank accelerator is the default one.
std::string quick_log_shortcut_set(const shell::AppHandle& app,
                                   const std::optional<std::string>& accelerator);

}  // namespace uvy::app
