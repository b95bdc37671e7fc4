#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/shell/app.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::shell {
namespace {

using testing::RunningApp;
using testing::test_config;

WindowConfig window_entry(std::string label, bool create) {
  WindowConfig entry;
  entry.label = std::move(label);
  entry.create = create;
  return entry;
}

struct Counter {
  int value = 0;
};

TEST(ShellBuilder, PluginSetupsRunInRegistrationOrderAndTheFirstFailureFailsTheBuild) {
  struct Case {
    std::string name;
    int failing;  // index of the failing plugin, or -1
    std::vector<std::string> ran;
    bool built;
  };
  const std::vector<Case> cases = {
      {"all succeed", -1, {"one", "two", "three"}, true},
      {"the second fails", 1, {"one", "two"}, false},
      {"the first fails", 0, {"one"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    Builder builder;
    const std::vector<std::string> names = {"one", "two", "three"};
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto name = names[i];
      bool fails = static_cast<int>(i) == c.failing;
      builder.plugin(Plugin(name).setup([&ran, name, fails](AppHandle&) -> Result<void> {
        ran.push_back(name);
        if (fails) return std::unexpected(std::string("no socket"));
        return {};
      }));
    }
    auto app = builder.build(test_config());
    EXPECT_EQ(ran, c.ran);
    EXPECT_EQ(app.has_value(), c.built);
    if (!app) {
      EXPECT_EQ(app.error(), "plugin " + names[c.failing] + " failed: no socket");
    }
  }
}

TEST(ShellBuilder, TheFirstManagedValueOfATypeStays) {
  Builder builder;
  builder.manage(Counter{1});
  builder.manage(Counter{2});
  builder.plugin(Plugin("p").manage(Counter{3}).setup([](AppHandle& app) -> Result<void> {
    EXPECT_FALSE(app.manage(Counter{4}));
    EXPECT_TRUE(app.manage(std::string("text")));
    return {};
  }));
  auto app = builder.build(test_config());
  ASSERT_TRUE(app);
  auto handle = app->handle();
  ASSERT_NE(handle.try_state<Counter>(), nullptr);
  EXPECT_EQ(handle.state<Counter>().value, 1);
  EXPECT_EQ(handle.state<std::string>(), "text");
  EXPECT_EQ(handle.try_state<double>(), nullptr);
}

TEST(ShellBuilder, APluginsOwnStateIsInPlaceBeforeItsSetup) {
  Builder builder;
  bool seen = false;
  builder.plugin(Plugin("p").manage(Counter{7}).setup([&](AppHandle& app) -> Result<void> {
    auto counter = app.try_state<Counter>();
    seen = counter && counter->value == 7;
    return {};
  }));
  ASSERT_TRUE(builder.build(test_config()));
  EXPECT_TRUE(seen);
}

TEST(ShellRun, ConfiguredWindowsAreBuiltBeforeTheSetupStepWhichRunsOnceBeforeReady) {
  std::vector<std::string> order;
  Builder builder;
  builder.setup([&](App& app) -> Result<void> {
    auto handle = app.handle();
    order.push_back("setup");
    EXPECT_TRUE(handle.get_window("main").has_value());
    EXPECT_FALSE(handle.get_window("tray").has_value());
    return {};
  });
  auto app = builder.build(test_config({window_entry("main", true), window_entry("tray", false)}));
  ASSERT_TRUE(app);
  RunningApp running(std::move(*app), [&](AppHandle&, const RunEvent& event) {
    order.push_back(event.kind == RunEvent::Kind::Ready           ? "ready"
                    : event.kind == RunEvent::Kind::ExitRequested ? "exit-requested"
                                                                  : "exit");
  });
  ASSERT_TRUE(running.ready());
  auto result = running.stop(3);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 3);
  EXPECT_EQ(order, (std::vector<std::string>{"setup", "ready", "exit-requested", "exit"}));
}

TEST(ShellRun, AFailedStartUpEndsTheRunWithItsTextAfterTheExitEvent) {
  struct Case {
    std::string name;
    bool window_fails;
    bool setup_fails;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"setup step", false, true, "outbox closed"},
      {"configured window", true, false, "the window \"main\" could not be created: no display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool setup_ran = false;
    std::vector<RunEvent::Kind> events;
    Builder builder;
    builder.setup([&](App&) -> Result<void> {
      setup_ran = true;
      if (c.setup_fails) return std::unexpected(std::string("outbox closed"));
      return {};
    });
    auto app = builder.build(test_config({window_entry("main", true)}));
    ASSERT_TRUE(app);
    if (c.window_fails) app->handle().desktop().set_build_failure("no display");
    auto result =
        app->run([&](AppHandle&, const RunEvent& event) { events.push_back(event.kind); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(setup_ran, !c.window_fails);
    EXPECT_EQ(events, std::vector<RunEvent::Kind>{RunEvent::Kind::Exit});
  }
}

TEST(ShellRun, PluginRunHooksHearEveryRunEvent) {
  std::vector<RunEvent::Kind> heard;
  Builder builder;
  builder.plugin(Plugin("p").on_run_event(
      [&](AppHandle&, const RunEvent& event) { heard.push_back(event.kind); }));
  auto app = builder.build(test_config());
  ASSERT_TRUE(app);
  app->handle().exit(0);  // queued before the loop runs: it ends right after ready
  auto result = app->run();
  ASSERT_TRUE(result);
  EXPECT_EQ(heard,
            (std::vector<RunEvent::Kind>{RunEvent::Kind::Ready, RunEvent::Kind::ExitRequested,
                                         RunEvent::Kind::Exit}));
}

TEST(ShellPaths, DataAndLogFoldersFollowTheIdentifierOrTheTestsChoice) {
  {
    Builder builder;
    builder.paths({.data_dir = "/tmp/x/data", .log_dir = "/tmp/x/logs"});
    auto app = builder.build(test_config());
    ASSERT_TRUE(app);
    EXPECT_EQ(app->handle().app_data_dir().value(), "/tmp/x/data");
    EXPECT_EQ(app->handle().app_log_dir().value(), "/tmp/x/logs");
  }
  {
    auto config = test_config();
    config.identifier = "../evil";
    Builder builder;
    auto app = builder.build(config);
    ASSERT_TRUE(app);
    EXPECT_FALSE(app->handle().app_data_dir());
  }
  {
    Builder builder;
    auto app = builder.build(test_config());
    ASSERT_TRUE(app);
    auto data = app->handle().app_data_dir();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->filename(), "app.uvy.test");
  }
}

TEST(ShellConfig, PluginSettingsAndArgumentsAreHandedThrough) {
  auto config = test_config();
  config.plugins = Json::parse(R"({"updater": {"endpoints": ["https://x"]}})");
  Builder builder;
  builder.args({"/usr/bin/uvy", "--autostart"});
  auto app = builder.build(config);
  ASSERT_TRUE(app);
  auto handle = app->handle();
  EXPECT_EQ(handle.config().plugin("updater")["endpoints"][0], "https://x");
  EXPECT_TRUE(handle.config().plugin("store").is_null());
  EXPECT_EQ(handle.args(), (std::vector<std::string>{"/usr/bin/uvy", "--autostart"}));
}

}  // namespace
}  // namespace uvy::shell
