#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The windows that the configuration defines: the complete window and web-view settings the
// shell builds one window from.
namespace uvy::app::config {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTrayWindowLabel = "tray";

// What the web view loads first.
struct WindowPage {
  enum class Kind : std::uint8_t {
    ExternalUrl,     // a full URL
    AppPath,         // resolved against the embedded front end
    CustomProtocol,  // a URL on a protocol the application registered
  };
  Kind kind = Kind::AppPath;
  std::string value = "index.html";

  bool operator==(const WindowPage&) const = default;
};

// Keep the window inside the work area, optionally with a margin.
struct PreventOverflow {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> margin;  // width, height
  bool operator==(const PreventOverflow&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Rgba&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

enum class WindowTheme : std::uint8_t { Light, Dark };
enum class TitleBarStyle : std::uint8_t { Standard, Transparent, Overlay };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };

// Sizes and positions are logical pixels. Flags start clear and optional settings unset; the
// configured values come from configuration.tables.
struct WindowDefinition {
  std::string label;
  bool create = false;
  WindowPage page;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = false;
  bool center = false;
  std::optional<double> x, y;
  double width = 0;
  double height = 0;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  std::string title;
  bool fullscreen = false;
  bool focus = false;
  bool focusable = false;
  bool transparent = false;
  bool maximized = false;
  bool visible = false;
  bool decorations = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool no_redirection_bitmap = false;
  std::optional<std::string> window_classname;
  std::optional<WindowTheme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Standard;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = false;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_secure_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool scripts_disabled = false;
  bool allow_link_preview = false;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  bool general_autofill_enabled = false;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;

  bool operator==(const WindowDefinition&) const = default;
};

// The configured windows, "main" then "tray".
std::vector<WindowDefinition> configured_windows();

// The first definition whose label equals `label` byte for byte; nothing when none does.
const WindowDefinition* find_window_definition(std::span<const WindowDefinition> windows,
                                               std::string_view label);

}  // namespace uvy::app::config
