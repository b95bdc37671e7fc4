#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/os/time_zone.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/menu.hpp"

// The menu-bar icon's menu: open the windows, pause and resume tracking, install an update, quit.
// Its pause and resume entries and the icon's tooltip follow "tracker://status".
namespace uvy::app {

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "UVY";
inline constexpr std::string_view kTrayTooltipPaused = "UVY (paused)";
inline constexpr std::int64_t kPause15mMs = 900000;
inline constexpr std::int64_t kPause1hMs = 3600000;

// The managed menu state: the update loop inserts its item into `menu` and flips the flag.
struct TrayMenu {
  shell::Menu menu;
  std::atomic<bool> update_offered{false};
};

// What the menu's actions reach beyond the application handle.
struct TrayMenuParts {
  std::shared_ptr<os::TimeZone> zone;
  runtime::WallClock clock = runtime::system_wall_clock();
  // The update item's action; the update loop supplies it.
  std::function<void(const shell::AppHandle&)> install_update;
};

// The icon's picture: a 43 x 36 RGBA template image, drawn by its alpha channel.
shell::Image tray_icon_image();

// Builds the menu, manages TrayMenu, builds the icon with `on_icon_event` as its click handler,
// and starts following "tracker://status". Any build failure is the setup's failure.
shell::Result<std::shared_ptr<TrayMenu>> build_tray(const shell::AppHandle& app,
                                                    TrayMenuParts parts,
                                                    shell::TrayIconEventHandler on_icon_event);

void on_tray_menu_event(const shell::AppHandle& app, const TrayMenuParts& parts,
                        std::string_view id);

// Enables pause or resume and sets the tooltip from one status payload.
void on_tracker_status_for_tray(const shell::AppHandle& app, shell::MenuItem pause,
                                shell::MenuItem resume, const shell::Json& payload);

}  // namespace uvy::app
