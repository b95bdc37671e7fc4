#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/types.hpp"

namespace uvy::shell {

// What a web view loads first.
struct PageRef {
  enum class Kind : std::uint8_t {
    External,  // a full URL elsewhere
    App,       // a path into the embedded front end ("index.html")
    Custom,    // a URL on one of the shell's own protocols
  };
  Kind kind = Kind::App;
  std::string value = "index.html";

  static PageRef app(std::string path) { return {Kind::App, std::move(path)}; }
  static PageRef external(std::string url) { return {Kind::External, std::move(url)}; }
  static PageRef custom(std::string url) { return {Kind::Custom, std::move(url)}; }
  bool operator==(const PageRef&) const = default;
};

// Keep the window inside the work area, optionally with a margin.
struct PreventOverflow {
  std::optional<PhysicalSize> margin;
  bool operator==(const PreventOverflow&) const = default;
};

enum class Theme : std::uint8_t { Light, Dark };
enum class TitleBarStyle : std::uint8_t { Visible, Transparent, Overlay };
enum class ScrollBarStyle : std::uint8_t { Default, FluentOverlay };
enum class BackgroundThrottling : std::uint8_t { Disabled, Suspend, Throttle };

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  bool operator==(const Color&) const = default;
};

struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;  // "followsWindowActiveState", "active", "inactive"
  std::optional<double> radius;
  std::optional<Color> color;
  bool operator==(const WindowEffects&) const = default;
};

// One configured window: every window and web-view setting the shell builds it from. Sizes and
// positions are logical pixels. Settings for other platforms are carried and ignored here.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  PageRef page;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title;
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool no_redirection_bitmap = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffects> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_secure_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottling> background_throttling;
  bool scripts_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  bool general_autofill_enabled = true;
  std::optional<std::string> activity_name;
  std::optional<std::string> created_by_activity_name;
  std::optional<std::string> requested_by_scene_identifier;

  bool operator==(const WindowConfig&) const = default;
};

// The application's configuration as the shell takes it.
struct AppConfig {
  std::string identifier;    // reverse-DNS; names the data and log folders
  std::string product_name;  // names the log file
  std::string version;       // display text of the package version
  std::vector<WindowConfig> windows;
  Json plugins = Json::object();  // settings per plugin name

  // The first window entry with this label, in list order.
  const WindowConfig* window(std::string_view label) const;
  // The settings object of one plugin; null when it has none.
  Json plugin(std::string_view name) const;
};

}  // namespace uvy::shell
