#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::RunningApp;
using testing::test_config;
using Strings = std::vector<std::string>;

struct ShellTrayMenu : ::testing::Test {
  ShellTrayMenu() {
    pause.append(MenuItem::item("pause_15m", "15 minutes"));
    pause.append(MenuItem::item("pause_1h", "1 hour"));
    for (const auto& item : {MenuItem::item("open", "Open UVY"), pause, resume,
                             MenuItem::separator(), MenuItem::item("quit", "Quit UVY")}) {
      EXPECT_TRUE(menu.append(item));
    }
  }
  Menu menu;
  MenuItem pause = MenuItem::submenu("pause", "Pause tracking");
  MenuItem resume = MenuItem::item("resume", "Resume tracking", false);
};

TEST_F(ShellTrayMenu, ItemsAreEnabledInsertedAndRemovedInPlace) {
  EXPECT_EQ(menu.texts(),
            (Strings{"Open UVY", "Pause tracking", "Resume tracking", "---", "Quit UVY"}));
  auto update = MenuItem::item("update", "Restart to update");
  ASSERT_TRUE(menu.insert(update, 3));
  EXPECT_EQ(menu.texts(), (Strings{"Open UVY", "Pause tracking", "Resume tracking",
                                   "Restart to update", "---", "Quit UVY"}));
  EXPECT_FALSE(menu.insert(MenuItem::item("x", "x"), 7));       // past the end
  ASSERT_TRUE(menu.insert(MenuItem::item("last", "Last"), 6));  // at the end
  ASSERT_TRUE(menu.remove(update));
  EXPECT_FALSE(menu.remove(update));
  EXPECT_EQ(menu.items().size(), 6u);

  // A handle found by id is the same entry.
  auto found = menu.find("resume");
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->is_enabled());
  ASSERT_TRUE(resume.set_enabled(true));
  EXPECT_TRUE(found->is_enabled());
  EXPECT_EQ(menu.find("pause_1h")->text(), "1 hour");
  EXPECT_FALSE(menu.find("missing"));

  EXPECT_FALSE(resume.append(MenuItem::item("y", "y")));  // an item holds no entries
  EXPECT_FALSE(pause.append(pause));                      // nor does a menu hold itself
}

TEST_F(ShellTrayMenu, FailureSwitchesFailChanges) {
  menu.set_failure("no menu");
  EXPECT_EQ(menu.insert(MenuItem::item("update", "Restart to update"), 3).error(), "no menu");
  resume.set_failure("no item");
  EXPECT_FALSE(resume.set_enabled(true));
  EXPECT_FALSE(resume.is_enabled());
}

TEST_F(ShellTrayMenu, InjectedClicksAndIconEventsReachTheHandlersOnTheMainThread) {
  Builder builder;
  RunningApp running(std::move(builder.build(test_config()).value()));
  auto app = running.handle();
  std::mutex mutex;
  Strings clicks;
  std::vector<TrayIconEvent> icon_events;
  std::vector<bool> on_main;
  auto tray = app.build_tray({.id = "main",
                              .tooltip = "UVY",
                              .icon = Image{std::vector<std::uint8_t>(43 * 36 * 4), 43, 36},
                              .icon_as_template = true,
                              .menu = menu,
                              .menu_on_left_click = false,
                              .on_menu_event =
                                  [&](AppHandle& handle, const MenuEvent& event) {
                                    std::lock_guard lock(mutex);
                                    clicks.push_back(event.id);
                                    on_main.push_back(handle.is_main_thread());
                                  },
                              .on_tray_icon_event =
                                  [&](AppHandle& handle, const TrayIconEvent& event) {
                                    std::lock_guard lock(mutex);
                                    icon_events.push_back(event);
                                    on_main.push_back(handle.is_main_thread());
                                  }});
  ASSERT_TRUE(tray);
  EXPECT_FALSE(app.build_tray({.id = "main"}));
  app.desktop().set_tray_failure("no status bar");
  EXPECT_EQ(app.build_tray({.id = "other"}).error(), "no status bar");
  app.desktop().set_tray_failure(std::nullopt);
  ASSERT_TRUE(app.tray_by_id("main"));
  EXPECT_EQ(app.tray_by_id("main")->tooltip(), "UVY");
  EXPECT_TRUE(tray->icon_is_template());

  ASSERT_TRUE(tray->click_menu_item("open"));
  ASSERT_TRUE(tray->click_menu_item("pause_1h"));
  EXPECT_EQ(tray->click_menu_item("resume").error(), "the menu item \"resume\" is disabled");
  ASSERT_TRUE(pause.set_enabled(false));
  EXPECT_FALSE(tray->click_menu_item("pause_15m"));  // under a disabled submenu
  EXPECT_FALSE(tray->click_menu_item("nothing"));
  ASSERT_TRUE(tray->send_icon_event({.kind = TrayIconEvent::Kind::Click,
                                     .button = MouseButton::Left,
                                     .button_state = MouseButtonState::Up,
                                     .rect = {{1200, 0}, {44, 24}}}));

  // Changes from another thread apply without waiting on the main thread.
  std::thread([&] {
    EXPECT_TRUE(tray->set_tooltip("UVY (paused)"));
    EXPECT_TRUE(resume.set_enabled(true));
  }).join();
  EXPECT_EQ(tray->tooltip(), "UVY (paused)");
  ASSERT_TRUE(tray->click_menu_item("resume"));

  std::lock_guard lock(mutex);
  EXPECT_EQ(clicks, (Strings{"open", "pause_1h", "resume"}));
  ASSERT_EQ(icon_events.size(), 1u);
  EXPECT_EQ(icon_events[0].rect, (PhysicalRect{{1200, 0}, {44, 24}}));
  for (bool main : on_main) EXPECT_TRUE(main);
}

}  // namespace
}  // namespace uvy::shell
