#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"
#include "host/errors/ipc_error.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/menu.hpp"

// The four windows as the front end names them, how each is brought up, and the menu-bar icon's
// clicks, which toggle the tray popover.
namespace uvy::app {

enum class AppWindow : std::uint8_t { Main = 0, QuickLog = 1, Tray = 2, Meeting = 3 };

// A click this soon after the popover hid itself (on losing the focus to that very click) must
// not open it again.
inline constexpr std::uint64_t kTrayReopenGuardMs = 300;

std::string_view app_window_name(AppWindow window);   // "quick_log"
std::string_view app_window_label(AppWindow window);  // "quick-log"

// A name, or an object with the name as its one key.
json::Result<AppWindow> app_window_from_json(const json::Value& value);

// Starts with "/", at most 256 bytes, not "//", no "..", only A-Z a-z 0-9 & - . / = ? _.
bool is_app_path(std::string_view path);

shell::Result<void> show_app_window(const shell::AppHandle& app, AppWindow window);

// The command's body.
std::expected<void, host::IpcError> window_show(const shell::AppHandle& app, AppWindow window,
                                                const std::optional<std::string>& path);

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

}  // namespace uvy::app
