#include "app/config/app_context.hpp"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

#include "uvy/build_config.hpp"

namespace uvy::app::config {
namespace {

const AppContext& context() {
  static const AppContext built = [] {
    auto result = build_app_context(AssetTable{});
    if (!result) throw std::runtime_error(std::string(config_error_text(result.error())));
    return std::move(*result);
  }();
  return built;
}

TEST(AppContextIdentity, IdentifierNameVersionAndIcon) {
  const AppContext& ctx = context();
  EXPECT_EQ(ctx.configuration.identifier, "com.brindlecove.uvy.desktop");
  EXPECT_EQ(ctx.configuration.identifier.size(), 27u);
  EXPECT_EQ(ctx.configuration.product_name, "UVY");
  EXPECT_FALSE(ctx.configuration.version);
  EXPECT_FALSE(ctx.configuration.main_binary_name);
  EXPECT_FALSE(ctx.configuration.schema);
  EXPECT_TRUE(ctx.configuration.macos_private_api);
  EXPECT_FALSE(ctx.configuration.global_script_object);

  EXPECT_EQ(ctx.package.name, "UVY");
  EXPECT_EQ(ctx.package.version.to_string(), "1.0.2");
  EXPECT_EQ(compare_semver(ctx.package.version, *parse_semver("1.0.2")),
            std::strong_ordering::equal);
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_EQ(ctx.package.authors, "");
  EXPECT_EQ(ctx.package.description.size(), 34u);
  EXPECT_EQ(ctx.package.package_name, "uvy-desktop");

  ASSERT_TRUE(ctx.default_window_icon);
  const RawImage& icon = *ctx.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  std::set<int> edge;
  for (std::size_t x = 0; x < 32; ++x) edge.insert(alpha(x, 1));
  EXPECT_TRUE(std::any_of(edge.begin(), edge.end(), [](int a) { return a > 0 && a < 255; }));
  EXPECT_FALSE(ctx.app_icon);
  EXPECT_FALSE(ctx.tray_icon);
  EXPECT_FALSE(ctx.plugin_scripts);
}

TEST(AppContextWindows, MainAndTrayCarryEveryConfiguredSetting) {
  const auto& windows = context().configuration.windows;
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[1].label, "tray");

  // Everything not set below stays clear or unset.
  WindowDefinition main;
  main.label = "main";
  main.create = true;
  main.page = WindowPage{WindowPage::Kind::AppPath, "index.html"};
  main.title = "UVY";
  main.width = 1100;
  main.height = 720;
  main.min_width = 800;
  main.min_height = 560;
  main.visible = main.focus = main.focusable = main.decorations = main.shadow = true;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.drag_drop_enabled = main.allow_link_preview = main.general_autofill_enabled = true;
  EXPECT_EQ(windows[0], main);

  WindowDefinition tray;
  tray.label = "tray";
  tray.page = WindowPage{WindowPage::Kind::AppPath, "index.html"};
  tray.title = "UVY";
  tray.width = 388;
  tray.height = 480;
  tray.focusable = tray.transparent = tray.closable = tray.always_on_top = true;
  tray.visible_on_all_workspaces = tray.skip_taskbar = tray.accept_first_mouse = true;
  tray.no_redirection_bitmap = tray.allow_link_preview = tray.general_autofill_enabled = true;
  EXPECT_EQ(windows[1], tray);

  EXPECT_EQ(find_window_definition(windows, "tray"), &windows[1]);
  EXPECT_EQ(find_window_definition(windows, "main"), &windows[0]);
  for (std::string_view label : {"Tray", "tray ", "quick-log", "meeting", ""}) {
    EXPECT_EQ(find_window_definition(windows, label), nullptr) << label;
  }
}

TEST(AppContextSecurity, PoliciesAndSwitches) {
  const SecurityPolicy& security = context().configuration.security;
  using Directives = std::vector<std::pair<std::string, std::string>>;
  ASSERT_TRUE(security.content_policy);
  EXPECT_EQ(security.content_policy->directives(),
            (Directives{{"connect-src", "ipc: http://{ipc_host}"},
                        {"default-src", "'self' customprotocol: asset:"},
                        {"img-src", "'self' asset: http://{asset_host} blob: data:"},
                        {"style-src", "'self' 'unsafe-inline'"}}));
  ASSERT_TRUE(security.dev_content_policy);
  EXPECT_EQ(security.dev_content_policy->directives(),
            (Directives{
                {"connect-src", "ipc: http://{ipc_host} http://localhost:5173 ws://localhost:5173"},
                {"default-src", "'self' customprotocol: asset:"},
                {"img-src", "'self' asset: http://{asset_host} blob: data:"},
                {"style-src", "'self' 'unsafe-inline'"}}));
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.keep_served_policy_unmodified);
  EXPECT_FALSE(security.asset_protocol_enabled);
  EXPECT_TRUE(security.asset_protocol_scope.empty());
  EXPECT_FALSE(security.isolation.folder);
  EXPECT_TRUE(security.inline_capabilities.empty());
  EXPECT_FALSE(security.response_headers);

  // The development policy's server is the development address's host and port.
  const DevAddress& dev = context().configuration.build.dev_address;
  EXPECT_EQ(dev.scheme, "http");
  EXPECT_EQ(dev.port, 5173);
  EXPECT_EQ(dev.path, "/");
  std::string dev_sources = *security.dev_content_policy->find("connect-src");
  EXPECT_NE(dev_sources.find("http://" + dev.host + ":5173 ws://" + dev.host + ":5173"),
            std::string::npos);

  EXPECT_EQ(policy_to_serve(security, FrontEndSource::Embedded), &*security.content_policy);
  EXPECT_EQ(policy_to_serve(security, FrontEndSource::DevServer), &*security.dev_content_policy);
}

TEST(AppContextSettings, BuildBundleAndPlugins) {
  const AppConfiguration& cfg = context().configuration;
  EXPECT_EQ(cfg.build.frontend_folder, "../dist");
  EXPECT_TRUE(cfg.build.before_dev_commands.empty());
  EXPECT_TRUE(cfg.build.features.empty());
  EXPECT_EQ(cfg.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
  EXPECT_EQ(cfg.bundle.rpm_release, "1");
  EXPECT_EQ(cfg.bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(cfg.bundle.macos_disk_image_layout.window_width, 660u);
  EXPECT_EQ(cfg.bundle.macos_disk_image_layout.window_height, 400u);
  EXPECT_EQ(cfg.bundle.macos_disk_image_layout.app_position, (Position{180, 170}));
  EXPECT_EQ(cfg.bundle.macos_disk_image_layout.applications_link_position, (Position{480, 170}));
  EXPECT_EQ(cfg.bundle.ios_minimum_system_version, "15.0");
  EXPECT_EQ(cfg.bundle.android_minimum_sdk, 24u);

  ASSERT_EQ(cfg.plugins.size(), 2u);
  EXPECT_EQ(cfg.plugins.at("deep-link").dump(), R"({"desktop":{"schemes":["uvy"]}})");
  const auto& updater = cfg.plugins.at("updater");
  EXPECT_EQ(updater.size(), 3u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  std::string endpoint = updater.at("endpoints")[0];
  // https on the service's host; a build against the dev service follows its base address.
  const std::string base = build::kServiceBaseUrl;
  const std::string origin = base.substr(0, base.find('/', base.find("://") + 3));
  EXPECT_TRUE(endpoint.starts_with("https://") || endpoint.starts_with(origin + "/")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/desktop/update/{{target}}/{{arch}}/{{current_version}}"));
  EXPECT_EQ(updater.at("pubkey"), std::string(update_public_key()));
  EXPECT_EQ(updater.at("windows").dump(), R"({"installMode":"passive"})");
  // Keys in byte order inside the objects.
  EXPECT_EQ(updater.begin().key(), "endpoints");
}

TEST(AppContextSettings, UpdatePublicKeyIsOneBase64Line) {
  std::string_view key = update_public_key();
  EXPECT_EQ(key.size(), 152u);
  EXPECT_EQ(
      key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string_view::npos);
}

TEST(UpdateEndpoint, FillsEachPlaceholder) {
  const std::string tmpl =
      "https://api.example/desktop/update/{{target}}/{{arch}}/"
      "{{current_version}}";
  struct Case {
    UpdateTarget target;
    std::string expected;
  };
  const Case cases[] = {
      {{"darwin", "x86_64", "1.0.2"}, "https://api.example/desktop/update/darwin/x86_64/1.0.2"},
      {{"linux", "aarch64", "2.0.0-rc.1"},
       "https://api.example/desktop/update/linux/aarch64/2.0.0-rc.1"},
      // A value holding a placeholder is not filled a second time.
      {{"{{arch}}", "x", "1"}, "https://api.example/desktop/update/{{arch}}/x/1"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_update_endpoint(tmpl, c.target), c.expected);
  EXPECT_EQ(fill_update_endpoint("{{target}}{{target}}", {"a", "b", "c"}), "aa");

  UpdateTarget here = update_target_for_this_build(context().package.version.to_string());
  EXPECT_EQ(here.target, "linux");
  EXPECT_EQ(here.current_version, "1.0.2");
  std::string filled = fill_update_endpoint(update_endpoint_template(), here);
  EXPECT_TRUE(filled.ends_with("/desktop/update/linux/" + here.arch + "/1.0.2")) << filled;
}

TEST(AppContextManifests, NamespacesRulesAndCounts) {
  const ManifestMap& manifests = context().access_control.manifests;
  std::vector<std::string> names;
  for (const auto& [name, manifest] : manifests) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "autostart",   "core",       "core:app",        "core:event", "core:image",
                       "core:menu",   "core:path",  "core:resources",  "core:tray",  "core:webview",
                       "core:window", "deep-link",  "global-shortcut", "log",        "opener",
                       "os",          "positioner", "process",         "store",      "updater"}));

  const std::map<std::string, std::size_t> commands = {
      {"autostart", 3},       {"core", 0},          {"core:app", 16},    {"core:event", 4},
      {"core:image", 5},      {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1},
      {"core:tray", 12},      {"core:webview", 18}, {"core:window", 79}, {"deep-link", 4},
      {"global-shortcut", 5}, {"log", 1},           {"opener", 3},       {"os", 8},
      {"positioner", 3},      {"process", 2},       {"store", 14},       {"updater", 4}};
  std::size_t rules = 0, command_total = 0;
  for (const auto& [name, manifest] : manifests) {
    std::size_t expected = 2 * commands.at(name) + (name == "opener" ? 1 : 0);
    EXPECT_EQ(manifest.permissions.size(), expected) << name;
    rules += manifest.permissions.size();
    command_total += commands.at(name);
    EXPECT_TRUE(manifest.groups.empty()) << name;
    EXPECT_FALSE(manifest.global_scope_schema) << name;
    ASSERT_TRUE(manifest.default_group) << name;
    EXPECT_EQ(manifest.default_group->identifier, "default");
    EXPECT_EQ(manifest.default_group->description, "");
    for (const auto& [id, rule] : manifest.permissions) {
      EXPECT_EQ(id, rule.identifier);
      EXPECT_FALSE(rule.description || rule.platforms || rule.version || rule.scope_deny) << id;
      if (id.starts_with("allow-") && id != "allow-default-urls") {
        ASSERT_EQ(rule.allowed_commands.size(), 1u) << id;
        EXPECT_EQ(allow_permission(rule.allowed_commands[0]), id);
        EXPECT_TRUE(rule.denied_commands.empty());
        // Every command has its deny rule too.
        EXPECT_TRUE(manifest.permissions.contains(deny_permission(rule.allowed_commands[0])));
      } else if (id.starts_with("deny-")) {
        ASSERT_EQ(rule.denied_commands.size(), 1u) << id;
        EXPECT_EQ(deny_permission(rule.denied_commands[0]), id);
        EXPECT_TRUE(rule.allowed_commands.empty());
      }
    }
    // Default members are allow- rules of the namespace, or (for core) groups of others.
    for (const auto& member : manifest.default_group->members) {
      if (name == "core") {
        EXPECT_TRUE(member.ends_with(":default")) << member;
      } else {
        EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member))
            << name << " " << member;
      }
    }
  }
  EXPECT_EQ(command_total, 212u);
  EXPECT_EQ(rules, 425u);

  const auto& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_group->members,
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));

  EXPECT_EQ(manifests.at("autostart").default_group->members,
            (std::vector<std::string>{"allow-enable", "allow-disable", "allow-is-enabled"}));
  const auto& emit_to = manifests.at("core:event").permissions.at("allow-emit-to");
  EXPECT_EQ(emit_to.allowed_commands, std::vector<std::string>{"emit_to"});
  EXPECT_TRUE(emit_to.denied_commands.empty());
  EXPECT_FALSE(emit_to.scope_allow);
  const auto& deny = manifests.at("autostart").permissions.at("deny-is-enabled");
  EXPECT_TRUE(deny.allowed_commands.empty());
  EXPECT_EQ(deny.denied_commands, std::vector<std::string>{"is_enabled"});

  const auto& menu = manifests.at("core:menu").permissions;
  auto help = menu.find("allow-set-as-help-menu-for-nsapp");
  ASSERT_NE(help, menu.end());
  EXPECT_EQ(std::next(help)->first, "allow-set-as-window-menu");
  EXPECT_EQ(std::next(help, 2)->first, "allow-set-as-windows-menu-for-nsapp");
  const auto& event = manifests.at("core:event").permissions;
  EXPECT_EQ(std::next(event.find("allow-emit"))->first, "allow-emit-to");

  const auto& app_default = manifests.at("core:app").default_group->members;
  EXPECT_EQ(app_default.size(), 8u);
  EXPECT_EQ(std::count(app_default.begin(), app_default.end(), "allow-exit"), 0);
  EXPECT_EQ(std::count(app_default.begin(), app_default.end(), "allow-app-hide"), 0);
  EXPECT_TRUE(manifests.at("core:app").permissions.contains("allow-ui-shell-version"));
  EXPECT_TRUE(manifests.at("global-shortcut").default_group->members.empty());

  const auto& opener = manifests.at("opener");
  const auto& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allowed_commands.empty() && urls.denied_commands.empty());
  ASSERT_TRUE(urls.scope_allow);
  std::vector<std::string> scopes;
  for (const auto& v : *urls.scope_allow) scopes.push_back(v.dump());
  EXPECT_EQ(scopes, (std::vector<std::string>{R"({"url":"mailto:*"})", R"({"url":"tel:*"})",
                                              R"({"url":"http://*"})", R"({"url":"https://*"})"}));
  EXPECT_EQ(opener.default_group->members,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
}

TEST(AppContextManifests, EveryDefaultGroupInItsOwnOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"autostart", {"allow-enable", "allow-disable", "allow-is-enabled"}},
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-ui-shell-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
        "allow-supports-multiple-windows"}},
      {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
      {"core:image",
       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
      {"core:menu",
       {"allow-new",
        "allow-append",
        "allow-prepend",
        "allow-insert",
        "allow-remove",
        "allow-remove-at",
        "allow-items",
        "allow-get",
        "allow-popup",
        "allow-create-default",
        "allow-set-as-app-menu",
        "allow-set-as-window-menu",
        "allow-text",
        "allow-set-text",
        "allow-is-enabled",
        "allow-set-enabled",
        "allow-set-accelerator",
        "allow-set-as-windows-menu-for-nsapp",
        "allow-set-as-help-menu-for-nsapp",
        "allow-is-checked",
        "allow-set-checked",
        "allow-set-icon"}},
      {"core:path",
       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
        "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
      {"core:resources", {"allow-close"}},
      {"core:tray",
       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
        "allow-set-show-menu-on-left-click"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"core:window", {"allow-get-all-windows",    "allow-scale-factor",
                       "allow-inner-position",     "allow-outer-position",
                       "allow-inner-size",         "allow-outer-size",
                       "allow-is-fullscreen",      "allow-is-minimized",
                       "allow-is-maximized",       "allow-is-focused",
                       "allow-is-decorated",       "allow-is-resizable",
                       "allow-is-maximizable",     "allow-is-minimizable",
                       "allow-is-closable",        "allow-is-visible",
                       "allow-is-enabled",         "allow-title",
                       "allow-current-monitor",    "allow-primary-monitor",
                       "allow-monitor-from-point", "allow-available-monitors",
                       "allow-cursor-position",    "allow-theme",
                       "allow-is-always-on-top",   "allow-activity-name",
                       "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
      {"deep-link", {"allow-get-current"}},
      {"global-shortcut", {}},
      {"log", {"allow-log"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"os",
       {"allow-arch", "allow-exe-extension", "allow-family", "allow-locale", "allow-os-type",
        "allow-platform", "allow-version"}},
      {"positioner",
       {"allow-move-window", "allow-move-window-constrained", "allow-set-tray-icon-state"}},
      {"process", {"allow-exit", "allow-restart"}},
      {"store",
       {"allow-load", "allow-get-store", "allow-set", "allow-get", "allow-has", "allow-delete",
        "allow-clear", "allow-reset", "allow-keys", "allow-values", "allow-entries", "allow-length",
        "allow-reload", "allow-save"}},
      {"updater", {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
  };
  const ManifestMap& manifests = context().access_control.manifests;
  ASSERT_EQ(manifests.size(), expected.size());
  for (const auto& [name, members] : expected) {
    ASSERT_TRUE(manifests.contains(name)) << name;
    ASSERT_TRUE(manifests.at(name).default_group) << name;
    EXPECT_EQ(manifests.at(name).default_group->members, members) << name;
  }
}

// The table as listed: each key prefix with its commands, under the letter of its grant list.
struct KeyBlock {
  std::string_view prefix;
  char list;
  std::vector<std::string_view> commands;
};

const std::vector<KeyBlock>& listed_keys() {
  static const std::vector<KeyBlock> blocks = {
      {"plugin:app|",
       'A',
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "ui_shell_version", "version"}},
      {"plugin:autostart|", 'B', {"disable", "enable", "is_enabled"}},
      {"plugin:event|", 'A', {"emit", "emit_to", "listen", "unlisten"}},
      {"plugin:image|", 'A', {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"plugin:menu|",
       'A',
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"plugin:os|",
       'C',
       {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"plugin:path|",
       'A',
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"plugin:positioner|", 'D', {"move_window_constrained"}},
      {"plugin:resources|", 'A', {"close"}},
      {"plugin:store|",
       'E',
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"plugin:tray|",
       'A',
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"}},
      {"plugin:webview|",
       'A',
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"plugin:webview|", 'B', {"print"}},
      {"plugin:window|",
       'A',
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"plugin:window|", 'D', {"hide", "set_size"}},
      {"plugin:window|", 'E', {"set_theme"}},
  };
  return blocks;
}

std::vector<std::vector<std::string>> grant_windows(const std::vector<CommandGrant>& grants) {
  std::vector<std::vector<std::string>> out;
  for (const auto& grant : grants) {
    std::vector<std::string> labels;
    for (const auto& pattern : grant.windows) labels.push_back(pattern.text());
    out.push_back(std::move(labels));
  }
  return out;
}

TEST(AppContextAccessTable, EveryKeyWithItsGrantListInByteOrder) {
  using Lists = std::vector<std::vector<std::string>>;
  const std::map<char, Lists> lists = {
      {'A', {{"main", "quick-log"}, {"main", "quick-log", "tray"}}},
      {'B', {{"main"}}},
      {'C', {{"main", "quick-log"}}},
      {'D', {{"quick-log", "tray"}}},
      {'E', {{"main", "quick-log", "tray"}}},
  };
  std::map<std::string, char> expected;
  for (const auto& block : listed_keys()) {
    for (auto command : block.commands) {
      expected[std::string(block.prefix) + std::string(command)] = block.list;
    }
  }
  const AccessTable& table = context().access_control.table;
  EXPECT_FALSE(table.app_commands_checked);
  EXPECT_TRUE(table.denied_commands.empty());
  EXPECT_TRUE(table.command_scopes.empty());
  EXPECT_TRUE(table.global_scopes.empty());
  EXPECT_TRUE(context().access_control.command_scope_cache.empty());
  EXPECT_TRUE(context().access_control.global_scope_cache.empty());

  ASSERT_EQ(table.allowed_commands.size(), 121u);
  std::map<char, int> uses;
  std::size_t grants = 0;
  std::string previous;
  for (const auto& [key, key_grants] : table.allowed_commands) {
    EXPECT_LT(previous, key);
    previous = key;
    auto want = expected.find(key);
    ASSERT_NE(want, expected.end()) << key;
    EXPECT_EQ(grant_windows(key_grants), lists.at(want->second)) << key;
    ++uses[want->second];
    grants += key_grants.size();
    for (const auto& grant : key_grants) {
      EXPECT_EQ(grant.context.kind, GrantContext::Kind::Local);
      EXPECT_TRUE(grant.webviews.empty());
      EXPECT_FALSE(grant.scope_id);
    }
  }
  EXPECT_EQ(grants, 213u);
  EXPECT_EQ(uses, (std::map<char, int>{{'A', 92}, {'B', 4}, {'C', 7}, {'D', 3}, {'E', 15}}));

  // Every allowed command is the command of an allow- rule of its namespace.
  for (const auto& [name, manifest] : context().access_control.manifests) {
    for (const auto& [id, rule] : manifest.permissions) {
      for (const auto& command : rule.allowed_commands) expected.erase(command_key(name, command));
    }
  }
  EXPECT_TRUE(expected.empty());
}

TEST(AppContextAssets, TheContextOwnsItsCopyOfTheTable) {
  static const AssetEntry files[] = {{"/index.html", "x"}};
  auto built = [] {
    AssetTable local{files, {}, {}};
    return build_app_context(local);
  }();
  ASSERT_TRUE(built);
  ASSERT_EQ(built->assets.list().size(), 1u);
  EXPECT_EQ(built->assets.list()[0].path, "/index.html");
}

}  // namespace
}  // namespace uvy::app::config
