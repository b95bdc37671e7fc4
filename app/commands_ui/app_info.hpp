#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands_ui/ui_host.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "host/errors/ipc_error.hpp"

// What the front end learns about the application, and the failure object of the UI-bridge
// commands as a JSON value.
namespace uvy::app {

// host::ipc_error_to_json, as the value a call is rejected with.
json::Value ipc_error_value(const host::IpcError& error);

// Puts the text, or null when there is none, under `key`.
void map_put_optional_text(json::ObjectWriter& object, std::string_view key,
                           const std::optional<std::string>& text);

// Without every "/" at its end; "/" is one byte that never occurs inside another UTF-8
// character, so no character is ever cut.
std::string trim_trailing_slashes(std::string_view text);

// The window a call came from, as the front end names windows: "quick_log", "meeting", "tray",
// and "main" for "main" and for any label it does not know.
std::string_view app_info_window_name(std::string_view window_label);

// {"version", "os", "base_url", "device": {"platform", "name", "app_version"}, "window",
// "google_sign_in"} in that order.
json::Value app_info(const UiHost& host, std::string_view window_label);

}  // namespace uvy::app
