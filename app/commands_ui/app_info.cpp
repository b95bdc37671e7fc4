#include "app/commands_ui/app_info.hpp"

#include "app/commands_ui/windows.hpp"

namespace uvy::app {

json::Value ipc_error_value(const host::IpcError& error) {
  auto value = json::parse(host::ipc_error_to_json(error));
  // The writer always writes valid JSON; the fallback only keeps the kind readable.
  if (!value) return json::Value{{"kind", "unavailable"}, {"message", error.message}};
  return std::move(*value);
}

void map_put_optional_text(json::ObjectWriter& object, std::string_view key,
                           const std::optional<std::string>& text) {
  if (text) {
    json::write_string(object.key(key), *text);
  } else {
    json::write_null(object.key(key));
  }
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

std::string_view app_info_window_name(std::string_view window_label) {
  for (const AppWindow window : {AppWindow::QuickLog, AppWindow::Tray, AppWindow::Meeting}) {
    if (app_window_label(window) == window_label) return app_window_name(window);
  }
  return app_window_name(AppWindow::Main);
}

json::Value app_info(const UiHost& host, std::string_view window_label) {
  json::Value out = json::Value::object();
  out["version"] = host.version;
  out["os"] = "macos";
  out["base_url"] = host.service && host.service->http()
                        ? trim_trailing_slashes(host.service->http()->base_url())
                        : std::string();
  json::Value device = json::Value::object();
  if (host.service) {
    device["platform"] = host.service->device().platform;
    device["name"] = host.service->device().name;
    device["app_version"] = host.service->device().app_version;
  }
  out["device"] = std::move(device);
  out["window"] = std::string(app_info_window_name(window_label));
  out["google_sign_in"] = true;
  return out;
}

}  // namespace uvy::app
