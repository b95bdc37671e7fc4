#include "app/lib/notify_setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/commands_ui/ui_host.hpp"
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
  for (const bool demo : {false, true}) {
    testing::NotifyWorld world;
    shell::Builder builder;
    builder.args(demo ? std::vector<std::string>{"uvy", "--demo-notification"}
                      : std::vector<std::string>{"uvy"});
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
    world.sleeper->advance(3s);
    if (demo) {
      for (int i = 0; i < 200 && !world.center->delivered(kDemoNudgeId); ++i) {
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(world.center->delivered(kDemoNudgeId).has_value());
    } else {
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(world.center->delivered(kDemoNudgeId).has_value());
    }
    // The reply handler's cells close a cycle meant to last the process; end it by hand.
    **side->targets.nudges->lock() = nullptr;
    **side->targets.countdown->lock() = nullptr;
  }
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
