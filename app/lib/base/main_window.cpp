#include "app/lib/base/main_window.hpp"

#include "platform/runtime/log.hpp"

namespace uvy::app {
namespace {

constexpr std::string_view kLogTarget = "uvy_desktop_lib";
constexpr std::string_view kAutostartArg = "--autostart";
constexpr std::string_view kToastActivatedArg = "-ToastActivated";

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
  for (const auto& arg : args) {
    if (arg == wanted) return true;
  }
  return false;
}

}  // namespace

void show_main_window(const shell::AppHandle& app) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) {
    log::warn(kLogTarget, "the main window is missing");
    return;
  }
  const shell::Result<void> results[] = {window->unminimize(), window->show(), window->set_focus()};
  for (const auto& result : results) {
    if (!result) log::warn(kLogTarget, "showing the main window failed: {}", result.error());
  }
}

void on_main_window_close(shell::Window& window, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEvent::Kind::CloseRequested) return;
  if (window.label() != kMainWindowLabel) return;
  event.prevent_close();
  if (auto hidden = window.hide(); !hidden) {
    log::warn(kLogTarget, "hiding the main window failed: {}", hidden.error());
  }
}

bool launched_hidden(const std::vector<std::string>& args) {
  return has_arg(args, kToastActivatedArg) || has_arg(args, kAutostartArg);
}

void on_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  if (has_arg(args, kToastActivatedArg)) return;
  show_main_window(app);
}

shell::Result<void> show_main_window_at(const shell::AppHandle& app,
                                        std::optional<std::string_view> path) {
  auto window = app.get_window(kMainWindowLabel);
  if (!window) return {};
  if (auto done = window->unminimize(); !done) return done;
  if (auto done = window->show(); !done) return done;
  if (auto done = window->set_focus(); !done) return done;
  if (path) return emit_navigate(app, kMainWindowLabel, *path);
  return {};
}

shell::Result<void> emit_navigate(const shell::AppHandle& app, std::string_view label,
                                  std::string_view path) {
  shell::Json payload = shell::Json::object();
  payload["path"] = std::string(path);
  return app.emit_to(label, kNavigateEvent, payload);
}

}  // namespace uvy::app
