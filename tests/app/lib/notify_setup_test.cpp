#include "app/lib/notify_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/commands_ui/ui_host.hpp"
#include "app/nudges/demo_notification.hpp"
#include "platform/runtime/log.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using testing::kNudgeId;
using LiveSlot = runtime::OnceCell<std::function<void(std::string_view)>>;

TEST(NotificationSetup, FillsTheCellsManagesTheStatesAndInstallsTheLiveHandler) {
  // Only an argument that is exactly the demo's starts it, and once however often it is given.
  const struct {
    std::vector<std::string> args;
    bool demo;
  } cases[] = {
      {{"uvy"}, false},
      {{"uvy", "--demo-notification"}, true},
      {{"uvy", "--demo-notification", "--demo-notification"}, true},
      {{"uvy", "--demo-notifications"}, false},
      {{"uvy", "--demo-notificatio"}, false},
      {{"uvy", "--Demo-Notification"}, false},
  };
  for (const auto& [args, demo] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    testing::NotifyWorld world;
    shell::Builder builder;
    builder.args(args);
    auto built = builder.build(shell::testing::test_config());
    ASSERT_TRUE(built.has_value()) << built.error();
    shell::AppHandle app = built->handle();
    auto slot = std::make_shared<LiveSlot>();
    log::ScopedCapture logs;

    auto side = setup_notification_side(app, {.center = world.center,
                                              .live_handler = slot,
                                              .sleeper = world.sleeper,
                                              .clock = world.clock});
    ASSERT_TRUE(side.has_value()) << side.error();
    EXPECT_TRUE(world.center->has_delegate());
    EXPECT_TRUE(side->nudges->notifications_on);
    EXPECT_EQ(app.try_state<NudgeState>(), side->nudges);
    EXPECT_EQ(app.try_state<CountdownState>(), side->countdown);
    EXPECT_EQ(**side->targets.nudges->lock(), side->nudges);
    EXPECT_EQ(**side->targets.countdown->lock(), side->countdown);

    ASSERT_NE(slot->get(), nullptr);
    (*slot->get())(R"({"type":"nudge","nudge":{"id":")" + std::string(kNudgeId) +
                   R"(","rule_key":"r","title":"t","body":"b","actions":[],"status":"sent",)"
                   R"("expires_at":"never"}})");
    EXPECT_TRUE(world.center->delivered(kNudgeId).has_value());

    // The countdown ticker waits its second; with the argument the demo waits its three.
    ASSERT_TRUE(world.sleeper->wait_armed(demo ? 2 : 1));
    // A second demo thread would be waiting as well by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(world.sleeper->armed(), demo ? 2U : 1U);
    world.sleeper->advance(3s);
    if (demo) {
      for (int i = 0; i < 200 && !world.center->delivered(kDemoNudgeId); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(world.center->delivered(kDemoNudgeId).has_value());
    }
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(world.center->delivered(kDemoNudgeId).has_value(), demo);
    const auto lines = logs->messages(kAppLogTarget);
    EXPECT_EQ(std::ranges::count(lines, std::string("test notification shown: true")),
              demo ? 1 : 0);
    // The reply handler's cells close a cycle meant to last the process; end it by hand.
    **side->targets.nudges->lock() = nullptr;
    **side->targets.countdown->lock() = nullptr;
  }
}

TEST(NotificationSetup, ADemoThreadThatCannotStartEndsTheSetup) {
  testing::NotifyWorld world;
  shell::Builder builder;
  builder.args({"uvy", "--demo-notification"});
  auto built = builder.build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value()) << built.error();
  auto side = setup_notification_side(
      built->handle(), {.center = world.center,
                        .live_handler = std::make_shared<LiveSlot>(),
                        .sleeper = world.sleeper,
                        .clock = world.clock,
                        .start_demo_thread = [](std::function<void()>) { return false; }});
  ASSERT_FALSE(side.has_value());
  EXPECT_EQ(side.error(), "the demo notification thread didn't start");
}

TEST(NotificationSetup, WithoutBundleIdRunsWithNotificationsOffAndTakesTheUiHostsCell) {
  testing::NotifyWorld world;
  world.center->set_bundle_identifier(std::nullopt);
  auto built = shell::Builder().build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value()) << built.error();
  auto host = std::make_shared<UiHost>();
  host->live_message_handler = std::make_shared<LiveSlot>();
  ASSERT_TRUE(built->handle().manage(host));
  auto side = setup_notification_side(
      built->handle(), {.center = world.center, .sleeper = world.sleeper, .clock = world.clock});
  ASSERT_TRUE(side.has_value());
  EXPECT_FALSE(side->nudges->notifications_on);
  EXPECT_FALSE(world.center->has_delegate());
  EXPECT_NE(host->live_message_handler->get(), nullptr);
  **side->targets.nudges->lock() = nullptr;
  **side->targets.countdown->lock() = nullptr;
}

}  // namespace
}  // namespace uvy::app
