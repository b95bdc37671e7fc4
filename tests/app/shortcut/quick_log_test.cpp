#include "app/shortcut/quick_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/commands_ui/ui_host.hpp"
#include "app/settings/settings_store.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/plugins/plugins.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

TEST(QuickLogPlacement, CentredAtASixth) {
  struct Case {
    shell::Monitor monitor;
    shell::PhysicalPosition expected;
  };
  const std::vector<Case> cases = {
      {{"a", {0, 0}, {1920, 1080}, 1.0}, {706, 180}},
      {{"b", {0, 0}, {2880, 1800}, 2.0}, {932, 300}},
      {{"c", {-1280, -200}, {1280, 1024}, 1.25}, {-958, -29}},
      {{"d", {0, 0}, {801, 100}, 2.0}, {-107, 17}},
      {{"e", {0, 0}, {1000, 3}, 1.0}, {246, 1}},
      {{"f", {2147483000, 2147483000}, {4000000000u, 4000000000u}, 1.0}, {2147483647, 2147483647}},
      {{"g", {0, 0}, {1000, 1000}, 1e300}, {-2147483648, 167}},
      {{"h", {0, 0}, {1000, 1000}, std::nan("")}, {500, 167}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quick_log_position(c.monitor), c.expected) << c.monitor.name;
  }
}

// An app with the shortcut plugin, the store and the managed status, on its own main thread.
class QuickLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-quick-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    shell::Builder builder;
    builder.plugin(shell::store_plugin()).plugin(shell::global_shortcut_plugin());
    builder.manage(std::make_shared<QuickLogShortcut>());
    builder.paths({dir_ / "data", dir_ / "log"});
    auto app = builder.build(shell::testing::test_config());
    ASSERT_TRUE(app.has_value()) << app.error();
    running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
    app_ = running_->handle();
  }
  void TearDown() override {
    running_.reset();
    std::filesystem::remove_all(dir_);
  }

  QuickLogShortcutStatus current() {
    return quick_log_shortcut_read(app_->state<QuickLogShortcut>());
  }
  shell::GlobalShortcuts& shortcuts() { return app_->state<shell::GlobalShortcuts>(); }
  bool registered(std::string_view accelerator) {
    return shortcuts().is_registered(*shell::parse_accelerator(accelerator));
  }
  json::Value stored() {
    return settings_load(*app_).quick_log_shortcut
               ? json::Value(*settings_load(*app_).quick_log_shortcut)
               : json::Value(nullptr);
  }
  void sign_in_flag(bool on) {
    auto host = std::make_shared<UiHost>();
    host->signed_in = on;
    app_->manage(host);
  }

  std::filesystem::path dir_;
  std::unique_ptr<shell::testing::RunningApp> running_;
  std::optional<shell::AppHandle> app_;
};

TEST_F(QuickLog, StatusRules) {
  EXPECT_EQ(current(), (QuickLogShortcutStatus{"", false}));
  EXPECT_EQ(quick_log_shortcut_set(*app_, std::nullopt),
            R"({"accelerator":"Ctrl+Comma","registered":true})");
  EXPECT_TRUE(registered("Ctrl+Comma"));
  EXPECT_TRUE(stored().is_null());

  // The same text again: nothing registered anew.
  EXPECT_EQ(register_quick_log_shortcut(*app_, "Ctrl+Comma"),
            (QuickLogShortcutStatus{"Ctrl+Comma", true}));

  // Unreadable while one works: the old one stays, and is still reported.
  log::ScopedCapture capture;
  EXPECT_EQ(quick_log_shortcut_set(*app_, "Ctrl+Bogus"),
            R"({"accelerator":"Ctrl+Bogus","registered":false})");
  EXPECT_EQ(current(), (QuickLogShortcutStatus{"Ctrl+Comma", true}));
  EXPECT_TRUE(registered("Ctrl+Comma"));
  EXPECT_TRUE(stored().is_null());
  EXPECT_EQ(capture->messages("uvy_desktop_lib::shortcut"),
            std::vector<std::string>{"quick-log shortcut not registered: the accelerator "
                                     "\"Ctrl+Bogus\" has an unknown part \"Bogus\""});

  // A real change: the new one on, the old one off, the text kept with its spaces.
  EXPECT_EQ(quick_log_shortcut_set(*app_, " Alt+K "),
            R"({"accelerator":" Alt+K ","registered":true})");
  EXPECT_TRUE(registered("Alt+K"));
  EXPECT_FALSE(registered("Ctrl+Comma"));
  EXPECT_EQ(stored(), " Alt+K ");
  EXPECT_EQ(quick_log_shortcut_set(*app_, "   "),
            R"({"accelerator":"Ctrl+Comma","registered":true})");
  EXPECT_TRUE(stored().is_null());
  // White space beyond ASCII's blanks is no accelerator either.
  EXPECT_EQ(quick_log_shortcut_set(*app_, " Alt+K "),
            R"({"accelerator":" Alt+K ","registered":true})");
  EXPECT_EQ(quick_log_shortcut_set(*app_, "\xc2\xa0\xe2\x80\x83\x0b"),
            R"({"accelerator":"Ctrl+Comma","registered":true})");
  EXPECT_TRUE(stored().is_null());
}

TEST_F(QuickLog, RefusedWithNothingRegisteredReportsTheNewText) {
  shortcuts().set_refusal("taken by another program");
  EXPECT_EQ(register_quick_log_shortcut(*app_, "Ctrl+J"),
            (QuickLogShortcutStatus{"Ctrl+J", false}));
  EXPECT_EQ(current(), (QuickLogShortcutStatus{"Ctrl+J", false}));
  EXPECT_FALSE(settings_load(*app_).quick_log_shortcut.has_value());
}

TEST_F(QuickLog, PoisonedLockReadsTheDefault) {
  app_->state<QuickLogShortcut>().status.poison_for_test();
  EXPECT_EQ(current(), (QuickLogShortcutStatus{"Ctrl+Comma", false}));
  EXPECT_EQ(register_quick_log_shortcut(*app_, "Ctrl+L"), (QuickLogShortcutStatus{"Ctrl+L", true}));
}

TEST_F(QuickLog, OverlappingChangesLeaveOneChord) {
  const std::vector<std::string> chords = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4",
                                           "Ctrl+5", "Ctrl+6", "Ctrl+7", "Ctrl+8"};
  std::vector<std::thread> threads;
  for (int round = 0; round < 4; ++round) {
    for (const auto& chord : chords) {
      threads.emplace_back([&, chord] { register_quick_log_shortcut(*app_, chord); });
    }
  }
  for (auto& t : threads) t.join();
  int on = 0;
  for (const auto& chord : chords) on += registered(chord);
  EXPECT_EQ(on, 1);
  const auto status = current();
  EXPECT_TRUE(status.registered);
  EXPECT_TRUE(registered(status.accelerator));
}

TEST_F(QuickLog, PressOpensPlacesAndTellsTheWindow) {
  sign_in_flag(true);
  app_->desktop().set_monitors(
      {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 0}, {2880, 1800}, 2.0}}, 0);
  app_->desktop().set_cursor(shell::PhysicalPosition{2000, 10});
  ASSERT_TRUE(register_quick_log_shortcut(*app_, "Ctrl+Comma").registered);
  const auto chord = *shell::parse_accelerator("Ctrl+Comma");
  ASSERT_TRUE(shortcuts().press(chord, shell::ShortcutState::Released).has_value());
  EXPECT_FALSE(app_->get_window("quick-log").has_value());
  ASSERT_TRUE(shortcuts().press(chord).has_value());
  auto window = app_->get_window("quick-log");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->outer_position(), shell::Result<shell::PhysicalPosition>({1920 + 932, 300}));
  EXPECT_EQ(window->is_visible(), shell::Result<bool>(true));
  EXPECT_EQ(window->is_focused(), shell::Result<bool>(true));

  // The pointer on no monitor: the primary one.
  auto page = std::make_shared<shell::testing::RecordingPage>();
  window->attach_page(page);
  app_->desktop().set_cursor(shell::PhysicalPosition{-5000, -5000});
  open_quick_log_window(*app_);
  EXPECT_EQ(window->outer_position(), shell::Result<shell::PhysicalPosition>({706, 180}));
  EXPECT_EQ(page->event_names(), std::vector<std::string>{"quick-log://open"});

  // No primary monitor either: shown where it is.
  app_->desktop().set_monitors({});
  open_quick_log_window(*app_);
  EXPECT_EQ(window->outer_position(), shell::Result<shell::PhysicalPosition>({706, 180}));
}

TEST_F(QuickLog, WindowAsBuiltAndItsFailures) {
  sign_in_flag(true);
  log::ScopedCapture capture;
  app_->desktop().set_build_failure("no room");
  open_quick_log_window(*app_);
  EXPECT_FALSE(app_->get_window("quick-log").has_value());
  app_->desktop().set_build_failure(std::nullopt);

  open_quick_log_window(*app_);
  auto window = app_->get_window("quick-log");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->options().page, shell::PageRef::app("index.html"));
  EXPECT_EQ(window->options().title, "UVY");
  EXPECT_EQ(window->options().inner_size.width, 508);
  EXPECT_EQ(window->options().inner_size.height, 360);

  // Neither step stops the other, nor the event.
  auto page = std::make_shared<shell::testing::RecordingPage>();
  window->attach_page(page);
  window->set_failure(shell::WindowOp::Show, "show refused");
  window->set_failure(shell::WindowOp::SetFocus, "focus refused");
  open_quick_log_window(*app_);
  EXPECT_EQ(page->event_names(), std::vector<std::string>{"quick-log://open"});
  EXPECT_EQ(capture->messages("uvy_desktop_lib::shortcut"),
            (std::vector<std::string>{"quick-log window failed: no room",
                                      "showing the quick-log window failed: show refused",
                                      "showing the quick-log window failed: focus refused"}));
}

TEST_F(QuickLog, SignedOutShowsMain) {
  shell::WindowOptions main;
  main.label = "main";
  main.visible = false;
  auto window = app_->build_window(main);
  ASSERT_TRUE(window.has_value());
  open_quick_log_window(*app_);
  EXPECT_FALSE(app_->get_window("quick-log").has_value());
  EXPECT_EQ(window->is_visible(), shell::Result<bool>(true));
  sign_in_flag(false);
  ASSERT_TRUE(window->hide().has_value());
  open_quick_log_window(*app_);
  EXPECT_FALSE(app_->get_window("quick-log").has_value());
  EXPECT_EQ(window->is_visible(), shell::Result<bool>(true));
}

}  // namespace
}  // namespace uvy::app
