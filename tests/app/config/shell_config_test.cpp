#include "app/config/shell_config.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/shell/testing.hpp"

namespace uvy::app::config {
namespace {

const AppContext& context() {
  static const AppContext built = std::move(build_app_context(AssetTable{}).value());
  return built;
}

TEST(ShellConfig, ConfiguredWindowsAsTheShellTakesThem) {
  shell::AppConfig cfg = to_shell_config(context());
  EXPECT_EQ(cfg.identifier, "com.brindlecove.uvy.desktop");
  EXPECT_EQ(cfg.product_name, "UVY");
  EXPECT_EQ(cfg.version, "1.0.2");
  ASSERT_EQ(cfg.windows.size(), 2u);

  // Starting from the shell's own defaults, every setting the configuration fixes.
  shell::WindowConfig main;
  main.label = "main";
  main.create = true;
  main.page = shell::PageRef::app("index.html");
  main.title = "UVY";
  main.width = 1100;
  main.height = 720;
  main.min_width = 800;
  main.min_height = 560;
  main.visible = main.focus = main.focusable = main.decorations = main.shadow = true;
  main.resizable = main.maximizable = main.minimizable = main.closable = true;
  main.transparent = main.always_on_top = main.visible_on_all_workspaces = false;
  main.skip_taskbar = main.accept_first_mouse = main.no_redirection_bitmap = false;
  main.drag_drop_enabled = main.allow_link_preview = main.general_autofill_enabled = true;
  main.title_bar_style = shell::TitleBarStyle::Visible;
  EXPECT_EQ(cfg.windows[0], main);

  shell::WindowConfig tray = main;
  tray.label = "tray";
  tray.create = false;
  tray.width = 388;
  tray.height = 480;
  tray.min_width.reset();
  tray.min_height.reset();
  tray.visible = tray.focus = tray.decorations = tray.shadow = false;
  tray.resizable = tray.maximizable = tray.minimizable = tray.drag_drop_enabled = false;
  tray.transparent = tray.always_on_top = tray.visible_on_all_workspaces = true;
  tray.skip_taskbar = tray.accept_first_mouse = tray.no_redirection_bitmap = true;
  EXPECT_EQ(cfg.windows[1], tray);

  EXPECT_EQ(cfg.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["uvy"]}},"updater":{"endpoints":[")" +
                update_endpoint_template() + R"("],"pubkey":")" + std::string(update_public_key()) +
                R"(","windows":{"installMode":"passive"}}})");
  EXPECT_EQ(cfg.plugin("deep-link")["desktop"]["schemes"][0], "uvy");
}

TEST(ShellConfig, EverySettingIsCarriedOver) {
  // Each setting away from both sides' defaults, so a field left out shows.
  WindowDefinition d;
  d.label = "x";
  d.create = true;
  d.page = {WindowPage::Kind::ExternalUrl, "https://example.com/"};
  d.user_agent = "ua";
  d.center = true;
  d.x = 1;
  d.y = 2;
  d.width = 3;
  d.height = 4;
  d.min_width = 5;
  d.min_height = 6;
  d.max_width = 7;
  d.max_height = 8;
  d.prevent_overflow = PreventOverflow{std::pair<std::uint32_t, std::uint32_t>{9, 10}};
  d.fullscreen = d.maximized = d.always_on_bottom = d.content_protected = true;
  d.window_classname = "cls";
  d.theme = WindowTheme::Dark;
  d.title_bar_style = TitleBarStyle::Overlay;
  d.traffic_light_position = LogicalPosition{11, 12};
  d.hidden_title = true;
  d.tabbing_identifier = "tab";
  d.additional_browser_args = "--x";
  d.window_effects = WindowEffects{{"blur"}, "active", 13, Rgba{1, 2, 3, 4}};
  d.incognito = true;
  d.parent = "main";
  d.proxy_url = "http://proxy:1/";
  d.zoom_hotkeys_enabled = d.browser_extensions_enabled = d.use_secure_scheme = true;
  d.devtools = false;
  d.background_color = Rgba{5, 6, 7, 8};
  d.background_throttling = BackgroundThrottling::Suspend;
  d.scripts_disabled = d.disable_input_accessory_view = true;
  d.data_directory = "/data";
  d.data_store_identifier = std::array<std::uint8_t, 16>{1, 2, 3};
  d.scroll_bar_style = ScrollBarStyle::FluentOverlay;
  d.limit_navigations_to_app_bound_domains = true;
  d.activity_name = "a";
  d.created_by_activity_name = "b";
  d.requested_by_scene_identifier = "c";
  shell::WindowConfig w = to_shell_window(d);

  EXPECT_EQ(w.page, shell::PageRef::external("https://example.com/"));
  EXPECT_EQ(w.user_agent, "ua");
  EXPECT_TRUE(w.center && w.fullscreen && w.maximized && w.always_on_bottom);
  EXPECT_TRUE(w.content_protected && w.hidden_title && w.incognito && w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.browser_extensions_enabled && w.use_secure_scheme && w.scripts_disabled);
  EXPECT_TRUE(w.disable_input_accessory_view && w.limit_navigations_to_app_bound_domains);
  EXPECT_EQ(std::vector<std::optional<double>>(
                {w.x, w.y, w.min_width, w.min_height, w.max_width, w.max_height}),
            std::vector<std::optional<double>>({1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(w.width, 3);
  EXPECT_EQ(w.height, 4);
  ASSERT_TRUE(w.prevent_overflow && w.prevent_overflow->margin);
  EXPECT_EQ(*w.prevent_overflow->margin, (shell::PhysicalSize{9, 10}));
  EXPECT_EQ(w.window_classname, "cls");
  EXPECT_EQ(w.theme, shell::Theme::Dark);
  EXPECT_EQ(w.title_bar_style, shell::TitleBarStyle::Overlay);
  EXPECT_EQ(w.traffic_light_position, (shell::LogicalPosition{11, 12}));
  EXPECT_EQ(w.tabbing_identifier, "tab");
  EXPECT_EQ(w.additional_browser_args, "--x");
  EXPECT_EQ(w.window_effects,
            (shell::WindowEffects{{"blur"}, "active", 13, shell::Color{1, 2, 3, 4}}));
  EXPECT_EQ(w.parent, "main");
  EXPECT_EQ(w.proxy_url, "http://proxy:1/");
  EXPECT_EQ(w.devtools, false);
  EXPECT_EQ(w.background_color, (shell::Color{5, 6, 7, 8}));
  EXPECT_EQ(w.background_throttling, shell::BackgroundThrottling::Suspend);
  EXPECT_EQ(w.data_directory, "/data");
  EXPECT_EQ(w.data_store_identifier, d.data_store_identifier);
  EXPECT_EQ(w.scroll_bar_style, shell::ScrollBarStyle::FluentOverlay);
  EXPECT_FALSE(w.general_autofill_enabled || w.allow_link_preview || w.drag_drop_enabled);
  EXPECT_EQ(w.activity_name, "a");
  EXPECT_EQ(w.created_by_activity_name, "b");
  EXPECT_EQ(w.requested_by_scene_identifier, "c");
}

TEST(ShellAccessGate, RefusedCallsNeverReachTheRouter) {
  auto table = std::make_shared<const AccessTable>(context().access_control.table);
  auto routed = std::make_shared<std::atomic<int>>(0);
  shell::Builder builder;
  builder.invoke_handler(gate_invoke_handler(table, [routed](shell::CommandCall& call) {
    if (call.name == "unknown_thing") return false;
    ++*routed;
    call.resolver.resolve(shell::Json("ran"));
    return true;
  }));
  shell::testing::RunningApp running(std::move(builder.build(to_shell_config(context())).value()));
  ASSERT_TRUE(running.ready());
  auto app = running.handle();

  // "main" is built at start-up; "tray" from its entry on demand.
  EXPECT_TRUE(app.get_window("main"));
  EXPECT_FALSE(app.get_window("tray"));
  EXPECT_TRUE(app.build_window_from_config("tray"));

  // Allowed plugin commands go to the shell's own handlers; the application's to the router.
  struct Case {
    std::string name;
    std::string window;
    bool routed;
    shell::Json answer;
  };
  const auto refused = [](const std::string& name) {
    return shell::Json("Command " + name + " not allowed by ACL");
  };
  const Case cases[] = {
      {"plugin:store|set", "tray", false,
       shell::Json(shell::unknown_command_text("plugin:store|set"))},
      {"plugin:window|hide", "tray", false, nullptr},
      {"plugin:window|hide", "main", false, refused("plugin:window|hide")},
      {"plugin:event|listen", "meeting", false, refused("plugin:event|listen")},
      {"plugin:updater|check", "main", false, refused("plugin:updater|check")},
      {"meeting_state", "meeting", true, "ran"},
      {"tracker_status", "main", true, "ran"},
  };
  int expected_routed = 0;
  for (const auto& c : cases) {
    auto answer = shell::testing::invoke_and_wait(app, {c.name, shell::Json::object(), c.window});
    EXPECT_EQ(answer.json(), c.answer) << c.name << " from " << c.window;
    if (c.routed) ++expected_routed;
  }
  EXPECT_EQ(routed->load(), expected_routed);
  EXPECT_FALSE(*app.get_window("tray")->is_visible());

  // A page's call is tested with its request's origin against the one its window is served
  // under: another loopback port is not the application's own.
  struct OriginCase {
    std::string page_origin;
    bool local;
  };
  const OriginCase origins[] = {
      {"http://uvy-app.localhost:41234", true},
      {"http://uvy-app.localhost:41235", false},
      {"http://127.0.0.1:41234", false},
      {"null", false},
  };
  for (const auto& c : origins) {
    shell::InvokeRequest request{"tracker_status", shell::Json::object(), "main"};
    request.page_origin = c.page_origin;
    request.served_origin = "http://uvy-app.localhost:41234";
    auto answer = shell::testing::invoke_and_wait(app, std::move(request));
    EXPECT_EQ(answer.json(), c.local ? shell::Json("ran") : refused("tracker_status"))
        << c.page_origin;
  }
  // An unknown application command still gets the shell's own answer.
  auto unknown = shell::testing::invoke_and_wait(app, {"unknown_thing", {}, "main"});
  EXPECT_EQ(unknown.json(), shell::unknown_command_text("unknown_thing"));
}

}  // namespace
}  // namespace uvy::app::config
