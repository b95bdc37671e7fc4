#include "app/shortcut/quick_log.hpp"

#include <cmath>
#include <limits>

#include "app/lib/base/main_window.hpp"
#include "app/lib/base/ui_host_state.hpp"
#include "app/settings/settings_store.hpp"
#include "core/json/writer.hpp"
#include "core/text/unicode.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {
namespace {

constexpr double kQuickLogWidth = 508;
constexpr double kQuickLogHeight = 360;

// Nearest integer, halves away from zero, saturating at the i64 range; not a number gives 0.
std::int64_t round_saturating(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::int32_t clamp_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void set_status(QuickLogShortcut* shortcut, QuickLogShortcutStatus status) {
  if (shortcut == nullptr) return;
  auto guard = shortcut->status.lock();
  if (guard) **guard = std::move(status);
}

// The change itself, on the main thread.
QuickLogShortcutStatus register_on_main(const shell::AppHandle& app, std::string accelerator) {
  auto shortcut = app.try_state<QuickLogShortcut>();
  const QuickLogShortcutStatus previous =
      shortcut ? quick_log_shortcut_read(*shortcut)
               : QuickLogShortcutStatus{std::string(default_quick_log_accelerator()), false};
  if (previous.registered && previous.accelerator == accelerator) return previous;

  auto shortcuts = app.try_state<shell::GlobalShortcuts>();
  shell::Result<void> registered = std::unexpected(std::string("no global shortcuts"));
  auto parsed = shell::parse_accelerator(accelerator);
  if (!parsed) {
    registered = std::unexpected(parsed.error());
  } else if (shortcuts) {
    registered = shortcuts->register_shortcut(*parsed, quick_log_shortcut_pressed);
  }
  if (!registered) {
    log::warn(kShortcutTarget, "quick-log shortcut not registered: {}", registered.error());
    if (!previous.registered) set_status(shortcut.get(), {accelerator, false});
    return {std::move(accelerator), false};
  }
  if (previous.registered && shortcuts) {
    if (auto old = shell::parse_accelerator(previous.accelerator); old && *old != *parsed) {
      (void)shortcuts->unregister_shortcut(*old);
    }
  }
  set_status(shortcut.get(), {accelerator, true});
  return {std::move(accelerator), true};
}

}  // namespace

std::string_view default_quick_log_accelerator() { return "Ctrl+Comma"; }

QuickLogShortcutStatus quick_log_shortcut_read(QuickLogShortcut& shortcut) {
  auto guard = shortcut.status.lock();
  if (!guard) return {std::string(default_quick_log_accelerator()), false};
  return **guard;
}

std::string quick_log_shortcut_answer(const QuickLogShortcutStatus& status) {
  std::string out;
  json::ObjectWriter obj(out);
  json::write_string(obj.key("accelerator"), status.accelerator);
  json::write_bool(obj.key("registered"), status.registered);
  obj.end();
  return out;
}

QuickLogShortcutStatus register_quick_log_shortcut(const shell::AppHandle& app,
                                                   std::string accelerator) {
  auto done = app.run_on_main_wait([&] { return register_on_main(app, accelerator); });
  if (done) return std::move(*done);
  log::warn(kShortcutTarget, "quick-log shortcut not registered: {}", done.error());
  return {std::move(accelerator), false};
}

void quick_log_shortcut_pressed(shell::AppHandle& app, const shell::Shortcut&,
                                const shell::ShortcutEvent& event) {
  if (event.state == shell::ShortcutState::Pressed) open_quick_log_window(app);
}

shell::PhysicalPosition quick_log_position(const shell::Monitor& monitor) {
  const std::int64_t w = round_saturating(monitor.scale_factor * kQuickLogWidth);
  // Past 2^40 every result clamps to the same i32 edge, and the subtraction cannot overflow.
  const std::int64_t bounded =
      std::clamp<std::int64_t>(w, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
  const std::int64_t span = static_cast<std::int64_t>(monitor.size.width) - bounded;
  const std::int64_t x = static_cast<std::int64_t>(monitor.position.x) + span / 2;
  const std::int64_t y = static_cast<std::int64_t>(monitor.position.y) +
                         round_saturating(monitor.size.height * 0.16666666666666666);
  return {clamp_i32(x), clamp_i32(y)};
}

void open_quick_log_window(const shell::AppHandle& app) {
  auto host = app.try_state<UiHost>();
  if (!host || !host->signed_in.load()) {
    if (!show_main_window_at(app, std::nullopt)) {
      log::warn(kShortcutTarget, "showing the main window failed");
    }
    return;
  }
  auto window = app.get_window(kQuickLogLabel);
  if (!window) {
    shell::WindowOptions options;
    options.label = std::string(kQuickLogLabel);
    options.page = shell::PageRef::app("index.html");
    options.title = "UVY";
    options.inner_size = {kQuickLogWidth, kQuickLogHeight};
    options.visible = false;
    options.focused = false;
    auto built = app.build_window(options);
    if (!built) {
      log::warn(kShortcutTarget, "quick-log window failed: {}", built.error());
      return;
    }
    window = std::move(*built);
  }

  std::optional<shell::Monitor> monitor;
  if (auto pointer = window->cursor_position(); pointer && *pointer) {
    if (auto under = window->monitor_from_point(**pointer); under && *under) monitor = **under;
  }
  if (!monitor) {
    if (auto primary = window->primary_monitor(); primary && *primary) monitor = **primary;
  }
  if (monitor) (void)window->set_position(quick_log_position(*monitor));

  if (auto shown = window->show(); !shown) {
    log::warn(kShortcutTarget, "showing the quick-log window failed: {}", shown.error());
  }
  if (auto focused = window->set_focus(); !focused) {
    log::warn(kShortcutTarget, "showing the quick-log window failed: {}", focused.error());
  }
  (void)window->emit(kQuickLogOpenEvent, nullptr);
}

std::string quick_log_shortcut_set(const shell::AppHandle& app,
                                   const std::optional<std::string>& accelerator) {
  std::string text = accelerator.value_or("");
  if (text::trim_white_space(text).empty()) {
    text = std::string(default_quick_log_accelerator());
  }
  const auto status = register_quick_log_shortcut(app, text);
  if (status.registered) {
    settings_save_key(app, kQuickLogShortcutKey,
                      status.accelerator == default_quick_log_accelerator()
                          ? json::Value(nullptr)
                          : json::Value(status.accelerator));
  }
  return quick_log_shortcut_answer(status);
}

}  // namespace uvy::app
