#include "app/lib/base/main_window.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/log.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

using shell::WindowOp;

// An app that is built and never run: window operations run inline on the test thread.
struct Fixture {
  explicit Fixture(bool with_main = true) {
    shell::Builder builder;
    builder.on_window_event(on_main_window_close);
    app.emplace(std::move(builder.build(shell::testing::test_config()).value()));
    if (with_main) {
      main = handle().build_window({.label = "main", .visible = false, .focused = false}).value();
      main->attach_page(page);
    }
  }
  shell::AppHandle handle() const { return app->handle(); }

  std::optional<shell::App> app;
  std::optional<shell::Window> main;
  std::shared_ptr<shell::testing::RecordingPage> page =
      std::make_shared<shell::testing::RecordingPage>();
};

TEST(LaunchedHidden, ArgumentsMatchByteForByte) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"uvy"}, false},
      {{"uvy", "--autostart"}, true},
      {{"uvy", "-ToastActivated"}, true},
      {{"uvy", "--demo-notification", "-ToastActivated"}, true},
      {{"uvy", "-toastactivated"}, false},
      {{"uvy", "-TOASTACTIVATED"}, false},
      {{"uvy", "--Autostart"}, false},
      {{"uvy", "--autostart=1"}, false},
      {{"uvy", "--autostartx"}, false},
      {{"uvy", "-ToastActivatedX"}, false},
      {{"uvy", " --autostart"}, false},
      {{"uvy", "-autostart"}, false},
      {{"uvy", "--ToastActivated"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launched_hidden(c.args), c.hidden) << ::testing::PrintToString(c.args);
  }
}

TEST(MainWindowClose, CloseHidesMainAndNeverDestroysIt) {
  Fixture f;
  ASSERT_TRUE(f.main->show());
  ASSERT_TRUE(f.main->close());
  EXPECT_FALSE(f.main->is_destroyed());
  EXPECT_FALSE(f.main->is_visible().value());
  ASSERT_TRUE(f.handle().get_window("main"));

  // Any other window closes as usual.
  auto other = f.handle().build_window({.label = "quick-log"}).value();
  ASSERT_TRUE(other.close());
  EXPECT_TRUE(other.is_destroyed());
  EXPECT_FALSE(f.handle().get_window("quick-log"));
}

TEST(MainWindowClose, FailedHideKeepsTheWindowOpenAndIsLogged) {
  Fixture f;
  ASSERT_TRUE(f.main->show());
  f.main->set_failure(WindowOp::Hide, "hide refused");
  log::ScopedCapture capture;
  ASSERT_TRUE(f.main->close());
  EXPECT_FALSE(f.main->is_destroyed());
  EXPECT_TRUE(f.main->is_visible().value());
  EXPECT_EQ(capture->messages("uvy_desktop_lib"),
            std::vector<std::string>{"hiding the main window failed: hide refused"});
}

TEST(ShowMainWindow, RestoresShowsAndFocuses) {
  Fixture f;
  ASSERT_TRUE(f.main->show());
  ASSERT_TRUE(f.main->minimize());
  show_main_window(f.handle());
  EXPECT_FALSE(f.main->is_minimized().value());
  EXPECT_TRUE(f.main->is_visible().value());
  EXPECT_TRUE(f.main->is_focused().value());
}

TEST(ShowMainWindow, EveryRequestIsMadeAndEachFailureLoggedInOrder) {
  Fixture f;
  f.main->set_failure(WindowOp::Unminimize, "no unminimize");
  f.main->set_failure(WindowOp::SetFocus, "no focus");
  log::ScopedCapture capture;
  show_main_window(f.handle());
  EXPECT_TRUE(f.main->is_visible().value());  // the show in between was still made
  EXPECT_EQ(capture->messages("uvy_desktop_lib"),
            (std::vector<std::string>{"showing the main window failed: no unminimize",
                                      "showing the main window failed: no focus"}));

  Fixture missing(false);
  log::ScopedCapture none;
  show_main_window(missing.handle());
  EXPECT_EQ(none->messages("uvy_desktop_lib"),
            std::vector<std::string>{"the main window is missing"});
}

TEST(SecondInstance, ShowsMainUnlessFromANotification) {
  {
    Fixture f;
    on_second_instance(f.handle(), {"uvy", "-ToastActivated"}, "/");
    EXPECT_FALSE(f.main->is_visible().value());
  }
  {
    Fixture f;
    // A later launch at login still shows the window.
    on_second_instance(f.handle(), {"uvy", "--autostart"}, "/");
    EXPECT_TRUE(f.main->is_visible().value());
    EXPECT_TRUE(f.main->is_focused().value());
  }
  {
    Fixture f;
    on_second_instance(f.handle(), {"uvy", "-toastactivated"}, "/");
    EXPECT_TRUE(f.main->is_visible().value());
  }
}

TEST(ShowMainWindowAt, ShowsThenNavigates) {
  Fixture f;
  ASSERT_TRUE(show_main_window_at(f.handle(), "/settings?tab=places&x=1"));
  EXPECT_TRUE(f.main->is_visible().value());
  EXPECT_TRUE(f.main->is_focused().value());
  auto events = f.page->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "navigate");
  EXPECT_EQ(events[0].payload, (shell::Json{{"path", "/settings?tab=places&x=1"}}));

  ASSERT_TRUE(show_main_window_at(f.handle(), std::nullopt));
  EXPECT_EQ(f.page->events().size(), 1u);  // no path, no navigate
}

TEST(ShowMainWindowAt, StopsAtTheFirstFailure) {
  struct Case {
    WindowOp failing;
    bool shown;
  };
  for (const auto& c : std::vector<Case>{{WindowOp::Unminimize, false},
                                         {WindowOp::Show, false},
                                         {WindowOp::SetFocus, true},
                                         {WindowOp::Emit, true}}) {
    Fixture f;
    f.main->set_failure(c.failing, "refused");
    auto shown = show_main_window_at(f.handle(), "/");
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error(), "refused");
    EXPECT_EQ(f.main->is_visible().value(), c.shown) << static_cast<int>(c.failing);
    EXPECT_TRUE(f.page->events().empty());
  }
  Fixture missing(false);
  EXPECT_TRUE(show_main_window_at(missing.handle(), "/"));
}

TEST(EmitNavigate, GoesToTheNamedWindowOnly) {
  Fixture f;
  auto tray = f.handle().build_window({.label = "tray"}).value();
  auto tray_page = std::make_shared<shell::testing::RecordingPage>();
  tray.attach_page(tray_page);
  ASSERT_TRUE(emit_navigate(f.handle(), "tray", "/tray"));
  EXPECT_TRUE(f.page->events().empty());
  ASSERT_EQ(tray_page->events().size(), 1u);
  EXPECT_EQ(tray_page->events()[0].payload, (shell::Json{{"path", "/tray"}}));
}

}  // namespace
}  // namespace uvy::app
