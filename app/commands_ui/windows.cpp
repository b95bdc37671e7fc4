#include "app/commands_ui/windows.hpp"

#include <array>

#include "app/commands_ui/ui_host.hpp"
#include "app/lib/base/main_window.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/shortcut/quick_log.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/plugins.hpp"

namespace uvy::app {
namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib::commands_ui";
constexpr std::size_t kMaxAppPathBytes = 256;
constexpr std::array<std::string_view, 4> kNames = {"main", "quick_log", "tray", "meeting"};

bool path_byte_allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&' ||
         c == '-' || c == '.' || c == '/' || c == '=' || c == '?' || c == '_';
}

std::optional<AppWindow> window_of_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<AppWindow>(i);
  }
  return std::nullopt;
}

shell::Result<shell::Window> get_or_build(const shell::AppHandle& app, std::string_view label) {
  if (auto window = app.get_window(label)) return *window;
  return app.build_window_from_config(label);
}

}  // namespace

std::string_view app_window_name(AppWindow window) {
  return kNames[static_cast<std::size_t>(window)];
}

std::string_view app_window_label(AppWindow window) {
  static constexpr std::array<std::string_view, 4> kLabels = {"main", "quick-log", "tray",
                                                              "meeting"};
  return kLabels[static_cast<std::size_t>(window)];
}

json::Result<AppWindow> app_window_from_json(const json::Value& value) {
  std::string name;
  if (value.is_string()) {
    name = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1) {
    name = value.begin().key();
  } else {
    return std::unexpected(json::invalid_type(value, "enum AppWindow"));
  }
  if (auto window = window_of_name(name)) return *window;
  return std::unexpected(json::unknown_variant(name, kNames));
}

bool is_app_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.size() > kMaxAppPathBytes) return false;
  if (path.starts_with("//") || path.find("..") != std::string_view::npos) return false;
  return std::all_of(path.begin(), path.end(), path_byte_allowed);
}

shell::Result<void> show_app_window(const shell::AppHandle& app, AppWindow window) {
  switch (window) {
    case AppWindow::Main:
      return show_main_window_at(app, std::nullopt);
    case AppWindow::QuickLog:
      open_quick_log_window(app);
      return {};
    case AppWindow::Meeting: {
      // There is no configured entry for "meeting": the meeting side builds it itself.
      open_meeting_settings(app);
      if (!app.get_window("meeting")) return std::unexpected(std::string("no meeting window"));
      return {};
    }
    case AppWindow::Tray:
      break;
  }
  auto tray = get_or_build(app, "tray");
  if (!tray) return std::unexpected(tray.error());
  (void)shell::move_window_under_tray_icon(app, *tray);
  if (auto shown = tray->show(); !shown) return shown;
  if (auto focused = tray->set_focus(); !focused) return focused;
  return emit_navigate(app, "tray", "/tray");
}

std::expected<void, host::IpcError> window_show(const shell::AppHandle& app, AppWindow window,
                                                const std::optional<std::string>& path) {
  if (path && !is_app_path(*path)) {
    return std::unexpected(host::bad_request_error("That isn't an app path."));
  }
  const auto shown =
      window == AppWindow::Main
          ? show_main_window_at(app, path ? std::optional<std::string_view>(*path) : std::nullopt)
          : show_app_window(app, window);
  if (!shown) {
    return std::unexpected(host::IpcError{host::IpcErrorKind::Unavailable,
                                          "The window couldn't be shown.", std::nullopt,
                                          std::nullopt});
  }
  return {};
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  using Kind = shell::TrayIconEvent::Kind;
  if (event.kind != Kind::DoubleClick) shell::set_tray_icon_rect(app, event.rect);
  if (event.kind != Kind::Click || event.button != shell::MouseButton::Left ||
      event.button_state != shell::MouseButtonState::Up) {
    return;
  }
  auto host = app.try_state<UiHost>();
  if (!host) return;
  if (!host->signed_in.load()) {
    (void)show_main_window_at(app, std::nullopt);
    return;
  }
  bool visible = false;
  if (auto tray = app.get_window("tray")) visible = tray->is_visible().value_or(false);

  enum class Decision { Hide, Show, Nothing } decision = Decision::Nothing;
  {
    std::lock_guard lock(host->tray_hidden_mutex);
    const std::int64_t now = host->clock();
    if (visible) {
      decision = Decision::Hide;
    } else {
      const auto hidden_at = std::exchange(host->tray_hidden_at, std::nullopt);
      // Unsigned: a hide time after now (the clock stepped back) counts as long ago.
      const bool just_hidden =
          hidden_at && static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(*hidden_at) <
                           kTrayReopenGuardMs;
      decision = just_hidden ? Decision::Nothing : Decision::Show;
    }
  }
  if (decision == Decision::Hide) {
    if (auto tray = app.get_window("tray")) (void)tray->hide();
  } else if (decision == Decision::Show) {
    if (!show_app_window(app, AppWindow::Tray)) {
      log::warn(kTarget, "a small window couldn't be shown");
    }
  }
}

}  // namespace uvy::app
