#include "app/config/shell_config.hpp"

#include "platform/shell/command.hpp"

namespace uvy::app::config {

namespace {

shell::PageRef to_shell_page(const WindowPage& page) {
  switch (page.kind) {
    case WindowPage::Kind::ExternalUrl:
      return shell::PageRef::external(page.value);
    case WindowPage::Kind::CustomProtocol:
      return shell::PageRef::custom(page.value);
    case WindowPage::Kind::AppPath:
      break;
  }
  return shell::PageRef::app(page.value);
}

// "http://host:port" split into its parts; none for anything else (the bridge only ever serves
// that form).
std::optional<WebOrigin> served_web_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return std::nullopt;
  auto rest = origin.substr(kScheme.size());
  auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  unsigned port = 0;
  auto digits = rest.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return WebOrigin{"http", std::string(rest.substr(0, colon)), static_cast<std::uint16_t>(port)};
}

InvocationOrigin call_origin(const shell::CommandCall& call) {
  if (call.page_origin.empty() && call.served_origin.empty()) return InvocationOrigin::local();
  auto served = served_web_origin(call.served_origin);
  if (!served) return InvocationOrigin::remote(call.page_origin);
  return classify_origin(call.page_origin, LocalOrigins{*served, std::nullopt, {}});
}

shell::Color to_shell_color(const Rgba& c) { return {c.red, c.green, c.blue, c.alpha}; }

template <class T, class F>
auto map_optional(const std::optional<T>& value, F f) -> std::optional<decltype(f(*value))> {
  if (!value) return std::nullopt;
  return f(*value);
}

shell::TitleBarStyle to_shell_title_bar(TitleBarStyle style) {
  switch (style) {
    case TitleBarStyle::Transparent:
      return shell::TitleBarStyle::Transparent;
    case TitleBarStyle::Overlay:
      return shell::TitleBarStyle::Overlay;
    case TitleBarStyle::Standard:
      break;
  }
  return shell::TitleBarStyle::Visible;
}

}  // namespace

shell::WindowConfig to_shell_window(const WindowDefinition& d) {
  shell::WindowConfig w;
  w.label = d.label;
  w.create = d.create;
  w.page = to_shell_page(d.page);
  w.user_agent = d.user_agent;
  w.drag_drop_enabled = d.drag_drop_enabled;
  w.center = d.center;
  w.x = d.x;
  w.y = d.y;
  w.width = d.width;
  w.height = d.height;
  w.min_width = d.min_width;
  w.min_height = d.min_height;
  w.max_width = d.max_width;
  w.max_height = d.max_height;
  w.prevent_overflow = map_optional(d.prevent_overflow, [](const PreventOverflow& p) {
    return shell::PreventOverflow{map_optional(p.margin, [](const auto& m) {
      return shell::PhysicalSize{m.first, m.second};
    })};
  });
  w.resizable = d.resizable;
  w.maximizable = d.maximizable;
  w.minimizable = d.minimizable;
  w.closable = d.closable;
  w.title = d.title;
  w.fullscreen = d.fullscreen;
  w.focus = d.focus;
  w.focusable = d.focusable;
  w.transparent = d.transparent;
  w.maximized = d.maximized;
  w.visible = d.visible;
  w.decorations = d.decorations;
  w.always_on_bottom = d.always_on_bottom;
  w.always_on_top = d.always_on_top;
  w.visible_on_all_workspaces = d.visible_on_all_workspaces;
  w.content_protected = d.content_protected;
  w.skip_taskbar = d.skip_taskbar;
  w.no_redirection_bitmap = d.no_redirection_bitmap;
  w.window_classname = d.window_classname;
  w.theme = map_optional(d.theme, [](WindowTheme t) {
    return t == WindowTheme::Dark ? shell::Theme::Dark : shell::Theme::Light;
  });
  w.title_bar_style = to_shell_title_bar(d.title_bar_style);
  w.traffic_light_position = map_optional(d.traffic_light_position, [](const LogicalPosition& p) {
    return shell::LogicalPosition{p.x, p.y};
  });
  w.hidden_title = d.hidden_title;
  w.accept_first_mouse = d.accept_first_mouse;
  w.tabbing_identifier = d.tabbing_identifier;
  w.additional_browser_args = d.additional_browser_args;
  w.shadow = d.shadow;
  w.window_effects = map_optional(d.window_effects, [](const WindowEffects& e) {
    return shell::WindowEffects{e.effects, e.state, e.radius,
                                map_optional(e.color, to_shell_color)};
  });
  w.incognito = d.incognito;
  w.parent = d.parent;
  w.proxy_url = d.proxy_url;
  w.zoom_hotkeys_enabled = d.zoom_hotkeys_enabled;
  w.browser_extensions_enabled = d.browser_extensions_enabled;
  w.use_secure_scheme = d.use_secure_scheme;
  w.devtools = d.devtools;
  w.background_color = map_optional(d.background_color, to_shell_color);
  w.background_throttling = map_optional(d.background_throttling, [](BackgroundThrottling b) {
    switch (b) {
      case BackgroundThrottling::Disabled:
        return shell::BackgroundThrottling::Disabled;
      case BackgroundThrottling::Suspend:
        return shell::BackgroundThrottling::Suspend;
      case BackgroundThrottling::Throttle:
        break;
    }
    return shell::BackgroundThrottling::Throttle;
  });
  w.scripts_disabled = d.scripts_disabled;
  w.allow_link_preview = d.allow_link_preview;
  w.disable_input_accessory_view = d.disable_input_accessory_view;
  w.data_directory = d.data_directory;
  w.data_store_identifier = d.data_store_identifier;
  w.scroll_bar_style = d.scroll_bar_style == ScrollBarStyle::FluentOverlay
                           ? shell::ScrollBarStyle::FluentOverlay
                           : shell::ScrollBarStyle::Default;
  w.limit_navigations_to_app_bound_domains = d.limit_navigations_to_app_bound_domains;
  w.general_autofill_enabled = d.general_autofill_enabled;
  w.activity_name = d.activity_name;
  w.created_by_activity_name = d.created_by_activity_name;
  w.requested_by_scene_identifier = d.requested_by_scene_identifier;
  return w;
}

shell::AppConfig to_shell_config(const AppContext& context) {
  shell::AppConfig out;
  out.identifier = context.configuration.identifier;
  out.product_name = context.configuration.product_name.value_or(context.package.name);
  out.version = context.package.version.to_string();
  for (const auto& window : context.configuration.windows) {
    out.windows.push_back(to_shell_window(window));
  }
  out.plugins = shell::Json::object();
  // The settings' objects iterate in byte order of their keys, which the ordered copy keeps.
  for (const auto& [name, settings] : context.configuration.plugins) {
    out.plugins[name] = shell::Json::parse(settings.dump());
  }
  return out;
}

shell::InvokeHandler gate_invoke_handler(std::shared_ptr<const AccessTable> table,
                                         shell::InvokeHandler router) {
  return [table = std::move(table), router = std::move(router)](shell::CommandCall& call) {
    const InvocationOrigin origin = call_origin(call);
    auto allowed = gate_invocation(
        *table, Invocation{call.name, call.window_label, call.window_label, origin});
    if (!allowed) {
      call.resolver.reject(shell::Json(allowed.error().message));
      return true;
    }
    if (call.name.starts_with(kPluginKeyPrefix)) {
      for (const auto* grant : *allowed) call.grants.push_back({grant->scope_id});
      if (!shell::plugin_command_handler(call)) {
        call.resolver.reject(shell::Json(shell::unknown_command_text(call.name)));
      }
      return true;
    }
    return router ? router(call) : false;
  };
}

}  // namespace uvy::app::config
