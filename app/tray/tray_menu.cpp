#include "app/tray/tray_menu.hpp"

#include <cmath>

#include "app/lib/base/app_state.hpp"
#include "app/lib/base/main_window.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tracking/pause_rules.hpp"
#include "app/tracking/tracker_handle.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {
namespace {

constexpr std::uint32_t kIconWidth = 43;
constexpr std::uint32_t kIconHeight = 36;
constexpr std::string_view kTrackerStatusEvent = "tracker://status";

// Sends PauseUntil and waits up to 5 s for the tracker's answer, which is not used.
void pause_until(const shell::AppHandle& app, std::int64_t until_ms) {
  auto state = app.try_state<AppState>();
  auto runtime = app.runtime();
  if (!state || !runtime) return;
  tracker_ask_status(state->tracker.sender, *runtime->sleeper(), [&](StatusReply reply) {
    return TrackerMessage{tracker_msg::PauseUntil{until_ms, std::move(reply)}};
  });
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace

shell::Image tray_icon_image() {
  // A ring with a dot: the menu bar draws it in its own colour from the alpha channel.
  shell::Image image;
  image.width = kIconWidth;
  image.height = kIconHeight;
  image.rgba.assign(std::size_t{kIconWidth} * kIconHeight * 4, 0);
  const double cx = (kIconWidth - 1) / 2.0;
  const double cy = (kIconHeight - 1) / 2.0;
  for (std::uint32_t y = 0; y < kIconHeight; ++y) {
    for (std::uint32_t x = 0; x < kIconWidth; ++x) {
      const double d = std::hypot(x - cx, y - cy);
      const bool ring = d >= 11.0 && d <= 14.0;
      const bool dot = d <= 4.0;
      if (!ring && !dot) continue;
      std::uint8_t* px = &image.rgba[(std::size_t{y} * kIconWidth + x) * 4];
      px[0] = px[1] = px[2] = 0;
      px[3] = 255;
    }
  }
  return image;
}

void on_tray_menu_event(const shell::AppHandle& app, const TrayMenuParts& parts,
                        std::string_view id) {
  const std::int64_t now = parts.clock();
  if (id == "open") {
    show_main_window(app);
  } else if (id == "quit") {
    app.exit(0);
  } else if (id == "resume") {
    auto state = app.try_state<AppState>();
    auto runtime = app.runtime();
    if (state && runtime) (void)tracker_resume(state->tracker.sender, *runtime->sleeper());
  } else if (id == "update") {
    if (parts.install_update) parts.install_update(app);
  } else if (id == "quick_log") {
    open_quick_log_window(app);
  } else if (id == "meeting_capture") {
    open_meeting_settings(app);
  } else if (id == "pause_15m") {
    pause_until(app, saturating_add(now, kPause15mMs));
  } else if (id == "pause_1h") {
    pause_until(app, saturating_add(now, kPause1hMs));
  } else if (id == "pause_tomorrow") {
    const std::int64_t offset = parts.zone ? zone_offset_ms(*parts.zone, now) : 0;
    pause_until(app, next_local_midnight(now, offset));
  }
}

void on_tracker_status_for_tray(const shell::AppHandle& app, shell::MenuItem pause,
                                shell::MenuItem resume, const shell::Json& payload) {
  const bool paused = payload.is_object() && payload.contains("state") &&
                      payload["state"].is_string() &&
                      payload["state"].get<std::string>() == "paused";
  // Menu and icon changes take their own locks, never the main thread: a pause click holds the
  // main thread while the tracker publishes this status before replying.
  (void)pause.set_enabled(!paused);
  (void)resume.set_enabled(paused);
  if (auto icon = app.tray_by_id(kTrayIconId)) {
    (void)icon->set_tooltip(std::string(paused ? kTrayTooltipPaused : kTrayTooltip));
  }
}

shell::Result<std::shared_ptr<TrayMenu>> build_tray(const shell::AppHandle& app,
                                                    TrayMenuParts parts,
                                                    shell::TrayIconEventHandler on_icon_event) {
  auto tray = std::make_shared<TrayMenu>();
  shell::Menu& menu = tray->menu;
  auto pause = shell::MenuItem::submenu("pause", "Pause tracking");
  for (const auto& item : {shell::MenuItem::item("pause_15m", "15 minutes"),
                           shell::MenuItem::item("pause_1h", "1 hour"),
                           shell::MenuItem::item("pause_tomorrow", "Until tomorrow")}) {
    if (auto added = pause.append(item); !added) return std::unexpected(added.error());
  }
  auto resume = shell::MenuItem::item("resume", "Resume tracking", false);
  for (const auto& item :
       {shell::MenuItem::item("open", "Open UVY"), shell::MenuItem::item("quick_log", "Quick log"),
        shell::MenuItem::item("meeting_capture", "Meeting capture"), pause, resume,
        shell::MenuItem::separator(), shell::MenuItem::item("quit", "Quit UVY")}) {
    if (auto added = menu.append(item); !added) return std::unexpected(added.error());
  }
  app.manage(tray);

  auto shared_parts = std::make_shared<TrayMenuParts>(std::move(parts));
  shell::TrayIconOptions options;
  options.id = std::string(kTrayIconId);
  options.tooltip = std::string(kTrayTooltip);
  options.icon = tray_icon_image();
  options.icon_as_template = true;
  options.menu = menu;
  options.menu_on_left_click = false;
  options.on_menu_event = [shared_parts](shell::AppHandle& handle, const shell::MenuEvent& event) {
    on_tray_menu_event(handle, *shared_parts, event.id);
  };
  options.on_tray_icon_event = std::move(on_icon_event);
  auto icon = app.build_tray(std::move(options));
  if (!icon) return std::unexpected(icon.error());

  app.listen(std::string(kTrackerStatusEvent), [app, pause, resume](const shell::Event& event) {
    on_tracker_status_for_tray(app, pause, resume, event.payload);
  });
  return tray;
}

}  // namespace uvy::app
