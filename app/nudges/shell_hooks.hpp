#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/event_sink.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

// What the nudges and the countdown use of the application shell. Every member may be empty,
// which skips that step; all of them may be called from any thread.
struct ShellHooks {
  std::shared_ptr<host::EventSink> events;
  // Unminimizes, shows and focuses "main"; logs its own failures.
  std::function<void()> show_main_window;
  // The quick-log window, or "main" while nobody is signed in; logs its own failures.
  std::function<void()> open_quick_log_window;
  // Title (none: no title) and tooltip of the menu-bar item "main"; nothing when it is missing.
  std::function<void(std::optional<std::string> title, std::string tooltip)> set_tray_text;
  // The tracker status's "state", while the application state exists.
  std::function<std::optional<std::string>()> tracker_state;
};

// The parts that belong to the window rules and the tracker rather than to the shell itself.
// Empty ones are filled in: `show_main_window` by the window rules, `tracker_state` from the
// managed AppState's tracker status.
struct ShellHookParts {
  std::function<void()> show_main_window;
  std::function<void()> open_quick_log_window;
  std::function<std::optional<std::string>()> tracker_state;
};

// Events and the menu-bar item "main" through the shell; the rest as given. Failures of the
// menu-bar item are ignored.
ShellHooks shell_hooks(shell::AppHandle app, ShellHookParts parts);

}  // namespace uvy::app
