#include "app/commands_ui/windows.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/log.hpp"

#include <filesystem>

#include "app/commands_ui/ui_host.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

TEST(AppPath, Rules) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/", true},
      {"/settings/privacy?tab=1&x=y_z-w.v", true},
      {std::string("/") + std::string(255, 'a'), true},
      {std::string("/") + std::string(256, 'a'), false},
      {"", false},
      {"settings", false},
      {"//evil.example", false},
      {"/a/../b", false},
      {"/a b", false},
      {"/a#b", false},
      {"/a%20b", false},
      {"/a\\b", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(is_app_path(path), ok) << path;
}

TEST(AppWindowReader, NamesAndRefusals) {
  EXPECT_EQ(app_window_from_json(json::Value("main")), AppWindow::Main);
  EXPECT_EQ(app_window_from_json(json::Value("quick_log")), AppWindow::QuickLog);
  EXPECT_EQ(app_window_from_json(*json::parse(R"({"tray":null})")), AppWindow::Tray);
  EXPECT_EQ(app_window_from_json(json::Value("meeting")), AppWindow::Meeting);
  auto label = app_window_from_json(json::Value("quick-log"));
  ASSERT_FALSE(label.has_value());
  EXPECT_EQ(label.error().message,
            "unknown variant `quick-log`, expected one of `main`, `quick_log`, `tray`, `meeting`");
  EXPECT_FALSE(app_window_from_json(*json::parse(R"({"main":1,"tray":2})")).has_value());
  EXPECT_FALSE(app_window_from_json(json::Value(0)).has_value());
  EXPECT_EQ(app_window_label(AppWindow::QuickLog), "quick-log");
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-windows-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    running_.reset();
    std::filesystem::remove_all(dir_);
  }

  void start(bool with_main = true) {
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    shell::WindowConfig tray;
    tray.label = "tray";
    tray.create = false;
    tray.width = 301;
    tray.height = 400;
    tray.decorations = false;
    tray.visible = false;
    std::vector<shell::WindowConfig> windows = {tray};
    if (with_main) windows.insert(windows.begin(), main);

    shell::Builder builder;
    builder.plugin(shell::positioner_plugin());
    builder.on_window_event([](shell::Window& window, shell::WindowEvent& event) {
      auto app = window.app();
      on_ui_window_event(app, window, event);
    });
    builder.paths({dir_ / "data", dir_ / "log"});
    auto app = builder.build(shell::testing::test_config(windows));
    ASSERT_TRUE(app.has_value()) << app.error();
    running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
    ASSERT_TRUE(running_->ready());
    app_ = running_->handle();
    host_ = std::make_shared<UiHost>();
    host_->clock = [this] { return now_.load(); };
    app_->manage(host_);
  }

  void click(shell::TrayIconEvent::Kind kind = shell::TrayIconEvent::Kind::Click,
             shell::MouseButton button = shell::MouseButton::Left,
             shell::MouseButtonState state = shell::MouseButtonState::Up,
             shell::PhysicalRect rect = {{1000, 0}, {41, 24}}) {
    app_->run_on_main_wait([&] { on_tray_icon_event(*app_, {kind, button, state, {}, rect}); });
  }
  bool tray_visible() {
    auto tray = app_->get_window("tray");
    return tray && tray->is_visible().value_or(false);
  }

  std::filesystem::path dir_;
  std::unique_ptr<shell::testing::RunningApp> running_;
  std::optional<shell::AppHandle> app_;
  std::shared_ptr<UiHost> host_;
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

TEST_F(Windows, ShowMainWithAPathAndRefuseBadPaths) {
  start();
  auto main = app_->get_window("main");
  ASSERT_TRUE(main.has_value());
  auto page = std::make_shared<shell::testing::RecordingPage>();
  main->attach_page(page);
  ASSERT_TRUE(window_show(*app_, AppWindow::Main, "/log?day=2&x=y").has_value());
  EXPECT_EQ(main->is_visible(), shell::Result<bool>(true));
  ASSERT_EQ(page->events().size(), 1u);
  EXPECT_EQ(page->events()[0].event, "navigate");
  EXPECT_EQ(page->events()[0].payload, (shell::Json{{"path", "/log?day=2&x=y"}}));

  auto bad = window_show(*app_, AppWindow::Tray, "tray");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), host::bad_request_error("That isn't an app path."));
  EXPECT_FALSE(app_->get_window("tray").has_value());

  main->set_failure(shell::WindowOp::Show, "no");
  auto failed = window_show(*app_, AppWindow::Main, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "The window couldn't be shown.");
  EXPECT_EQ(failed.error().kind, host::IpcErrorKind::Unavailable);
}

TEST_F(Windows, NoMainWindowIsNotAFailure) {
  start(false);
  EXPECT_TRUE(window_show(*app_, AppWindow::Main, "/").has_value());
  // Signed out: quick-log shows main instead, which is missing: still a success.
  EXPECT_TRUE(window_show(*app_, AppWindow::QuickLog, std::nullopt).has_value());
}

TEST_F(Windows, TrayOpensUnderTheIcon) {
  start();
  host_->signed_in = true;
  click();
  auto tray = app_->get_window("tray");
  ASSERT_TRUE(tray.has_value());
  EXPECT_TRUE(tray_visible());
  EXPECT_EQ(tray->is_focused(), shell::Result<bool>(true));
  // x = 1000 + 41/2 - 301/2 = 1000 + 20 - 150.
  EXPECT_EQ(tray->outer_position().value().x, 870);
  EXPECT_EQ(tray->outer_position().value().y, 0);
}

TEST_F(Windows, APopoverThatCannotBeShownSaysSo) {
  start();
  host_->signed_in = true;
  app_->desktop().set_build_failure("no display");
  log::ScopedCapture logs;
  click();
  EXPECT_FALSE(app_->get_window("tray").has_value());
  EXPECT_EQ(logs->messages("uvy_desktop_lib::commands_ui"),
            std::vector<std::string>{"a small window couldn't be shown"});
}

TEST_F(Windows, TrayToggleInDesktopOrder) {
  start();
  host_->signed_in = true;
  click();
  ASSERT_TRUE(tray_visible());
  auto tray = app_->get_window("tray");
  auto page = std::make_shared<shell::testing::RecordingPage>();
  tray->attach_page(page);

  // Pressing the icon takes the focus from the popover, which hides; the click follows.
  now_ += 1000;
  app_->desktop().focus_other_application();
  EXPECT_FALSE(tray_visible());
  now_ += 299;
  click();
  EXPECT_FALSE(tray_visible());
  // The next click finds no hide time and opens it again.
  now_ += 10;
  click();
  EXPECT_TRUE(tray_visible());
  EXPECT_EQ(page->event_names(), std::vector<std::string>{"navigate"});

  // A click while it is open closes it.
  click();
  EXPECT_FALSE(tray_visible());

  // More than 300 ms after a hide: opens.
  click();
  ASSERT_TRUE(tray_visible());
  app_->desktop().focus_other_application();
  now_ += 300;
  click();
  EXPECT_TRUE(tray_visible());

  // A hide time later than now (the clock stepped back) counts as long ago.
  app_->desktop().focus_other_application();
  now_ -= 5000;
  click();
  EXPECT_TRUE(tray_visible());
}

TEST_F(Windows, OnlyALeftReleaseToggles) {
  start();
  host_->signed_in = true;
  using Kind = shell::TrayIconEvent::Kind;
  click(Kind::Click, shell::MouseButton::Right);
  click(Kind::Click, shell::MouseButton::Left, shell::MouseButtonState::Down);
  click(Kind::DoubleClick, shell::MouseButton::Left, shell::MouseButtonState::Up,
        {{0, 0}, {10, 10}});
  click(Kind::Move, shell::MouseButton::Left, shell::MouseButtonState::Up, {{2000, 5}, {41, 24}});
  EXPECT_FALSE(app_->get_window("tray").has_value());
  // The rectangle kept is the move's, not the double click's.
  ASSERT_TRUE(show_app_window(*app_, AppWindow::Tray).has_value());
  EXPECT_EQ(app_->get_window("tray")->outer_position().value().x, 2000 + 20 - 150);
}

TEST_F(Windows, SignedOutClickShowsMain) {
  start();
  click();
  EXPECT_EQ(app_->get_window("main")->is_visible(), shell::Result<bool>(true));
  EXPECT_FALSE(app_->get_window("tray").has_value());
}

TEST_F(Windows, MeetingWindowIsRebuiltAfterAFailedBuild) {
  start();
  app_->desktop().set_build_failure("no display");
  auto failed = window_show(*app_, AppWindow::Meeting, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "The window couldn't be shown.");
  app_->desktop().set_build_failure(std::nullopt);
  ASSERT_TRUE(window_show(*app_, AppWindow::Meeting, std::nullopt).has_value());
  auto meeting = app_->get_window("meeting");
  ASSERT_TRUE(meeting.has_value());
  EXPECT_EQ(meeting->is_visible(), shell::Result<bool>(true));
}

}  // namespace
}  // namespace uvy::app
