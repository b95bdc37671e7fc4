#include "app/nudges/shell_hooks.hpp"

#include <gtest/gtest.h>

#include "app/countdown/countdown.hpp"
#include "app/lib/base/app_state.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"

namespace uvy::app {
namespace {

using testing::kStartMs;
using testing::NotifyWorld;

TEST(CountdownOnTheShell, TicksIntoTheMenuBarItemAndTellsTheMainWindow) {
  NotifyWorld world;
  // Never run: the building thread serves as the main thread.
  auto built = shell::Builder().build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value()) << built.error();
  shell::AppHandle app = built->handle();
  auto main = app.build_window({.label = "main"});
  ASSERT_TRUE(main.has_value()) << main.error();
  auto page = std::make_shared<shell::testing::RecordingPage>();
  main->attach_page(page);

  bool paused = true;
  auto hooks = shell_hooks(app, {.tracker_state = [&]() -> std::optional<std::string> {
                             return paused ? "paused" : "running";
                           }});
  auto state = std::make_shared<CountdownState>(hooks, world.nudges(), world.clock);
  // No menu-bar item yet: nothing to write, nothing fails.
  countdown_set(state, CountdownIn{"k", "b1", 0, kStartMs + 65000, "left", "t", "b", "lt", "lb",
                                   "d", "m", "k"});
  auto tray = app.build_tray({.id = "main", .tooltip = "UVY"});
  ASSERT_TRUE(tray.has_value()) << tray.error();
  world.sleeper->advance(std::chrono::seconds(1));
  countdown_tick(*state);
  EXPECT_EQ(tray->title(), "1:04 left");
  EXPECT_EQ(tray->tooltip(), "UVY \xC2\xB7 1:04 left");

  world.sleeper->advance(std::chrono::seconds(64));
  countdown_tick(*state);
  EXPECT_EQ(tray->title(), "+0:00 over");
  ASSERT_TRUE(page->wait_events(1));
  EXPECT_EQ(page->events()[0].event, "countdown://shown");
  EXPECT_EQ(page->events()[0].payload.dump(), R"({"key":"k","at":1767225665000,"late":false})");

  countdown_set(state, std::nullopt);
  EXPECT_EQ(tray->title(), std::nullopt);
  EXPECT_EQ(tray->tooltip(), "UVY (paused)");
}

TEST(NudgesOnTheShell, BringTheMainWindowForwardThroughTheWindowRules) {
  auto built = shell::Builder().build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value()) << built.error();
  shell::AppHandle app = built->handle();
  auto main = app.build_window({.label = "main", .visible = false});
  ASSERT_TRUE(main.has_value()) << main.error();
  ASSERT_TRUE(main->minimize());
  shell_hooks(app, {}).show_main_window();
  EXPECT_EQ(main->is_visible(), shell::Result<bool>(true));
  EXPECT_EQ(main->is_focused(), shell::Result<bool>(true));
}

TEST(NudgesOnTheShell, ReadTheTrackerStateFromTheAppState) {
  auto built = shell::Builder().build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value()) << built.error();
  shell::AppHandle app = built->handle();
  const ShellHooks hooks = shell_hooks(app, {});
  EXPECT_EQ(hooks.tracker_state(), std::nullopt);
  auto status = std::make_shared<runtime::Guarded<TrackerStatus>>();
  (*status->lock())->state = TrackerState::Paused;
  auto state = std::make_shared<AppState>();
  state->tracker.status = status;
  ASSERT_TRUE(app.manage(state));
  EXPECT_EQ(hooks.tracker_state(), "paused");
  (*status->lock())->state = TrackerState::Tracking;
  EXPECT_EQ(hooks.tracker_state(), "tracking");
}

}  // namespace
}  // namespace uvy::app
