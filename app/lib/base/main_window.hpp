#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/window.hpp"

namespace uvy::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kNavigateEvent = "navigate";

// Brings the window "main" to the front: unminimize, show and focus, all three tried; each
// failure is logged.
void show_main_window(const shell::AppHandle& app);

// The window-event rule: the close button of "main" hides it, so its page survives for the
// next showing. Every other event and window is left alone.
void on_main_window_close(shell::Window& window, shell::WindowEvent& event);

// A launch at login ("--autostart") or from a notification ("-ToastActivated") starts hidden.
// Arguments must match byte for byte.
bool launched_hidden(const std::vector<std::string>& args);

// A later launch shows the main window, unless it came from a notification. Its working folder
// is not used.
void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// Shows "main" (no such window: success, nothing done): unminimize, show, focus, stopping at the
// first failure; then, with a path, sends it "navigate".
shell::Result<void> show_main_window_at(const shell::AppHandle& app,
                                        std::optional<std::string_view> path);

// Emits "navigate" {"path": path} to the window with that label.
shell::Result<void> emit_navigate(const shell::AppHandle& app, std::string_view label,
                                  std::string_view path);

}  // namespace uvy::app
