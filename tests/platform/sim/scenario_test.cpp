#include "platform/sim/scenario.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/runtime/runtime.hpp"

namespace uvy::sim {
namespace {

TEST(ScenarioFile, TheWorkingHourLoadsAndPlaysInOrder) {
  auto scenario =
      load_scenario(std::string(UVY_SOURCE_DIR) + "/platform/sim/scenarios/working-hour.json");
  ASSERT_TRUE(scenario) << scenario.error().text();
  EXPECT_EQ(scenario->name, "working hour");
  ASSERT_FALSE(scenario->steps.empty());
  EXPECT_EQ(scenario->steps.front().line, 4u);
  EXPECT_EQ(scenario->steps.back().at_ms, 3600000);

  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  SimDesktop desktop([now] { return now->load(); });
  ScenarioPlayer player(std::move(*scenario));
  EXPECT_EQ(player.apply_due(desktop, 0), 240000);
  auto front = [&] {
    for (const auto& app : desktop.running_applications()) {
      if (app.active) return app.localized_name.value_or("?");
    }
    return std::string("none");
  };
  EXPECT_EQ(front(), "Mail");
  EXPECT_EQ(desktop.current_ssid(), "Office-5G");
  EXPECT_EQ(player.apply_due(desktop, 899999), 900000);
  EXPECT_EQ(front(), "Code");
  player.apply_due(desktop, 900000);
  EXPECT_EQ(front(), "zoom.us");
  EXPECT_EQ(player.apply_due(desktop, 10'000'000), std::nullopt);
  EXPECT_TRUE(player.finished());
  EXPECT_EQ(desktop.current_ssid(), "Cafe Corner");
}

TEST(ScenarioFile, ABadFileIsRefusedWithItsLineAndReason) {
  struct Case {
    const char* what;
    const char* text;
    std::size_t line;
    const char* reason_part;
  };
  const Case cases[] = {
      {"not JSON", "{\n  \"steps\": [\n    {\"at_ms\": 0 \"do\": \"sleep\"}\n  ]\n}", 3,
       "syntax error"},
      {"an unknown action",
       "{\"steps\": [\n  {\"at_ms\": 0, \"do\": \"sleep\"},\n"
       "  {\"at_ms\": 5, \"do\": \"dance\"}\n]}",
       3, "unknown variant `dance`"},
      {"an unknown key", "{\"steps\": [\n\n  {\"at_ms\": 0, \"do\": \"lock\", \"pid\": 3}]}", 3,
       "unknown field `pid`"},
      {"a wrong type", "{\"steps\": [\n  {\"at_ms\": 0, \"do\": \"camera\", \"on\": \"yes\"}]}", 2,
       "invalid type"},
      {"a missing field", "{\"steps\": [\n  {\"at_ms\": 0, \"do\": \"front\"}]}", 2,
       "missing field `pid`"},
      {"a step out of order",
       "{\"steps\": [\n  {\"at_ms\": 10, \"do\": \"lock\"},\n  {\"at_ms\": 9, \"do\": "
       "\"unlock\"}]}",
       3, "comes before"},
      {"a repeated key",
       "{\"steps\": [\n  {\"at_ms\": 0, \"do\": \"lock\"},\n\n"
       "  {\"at_ms\": 1, \"do\": \"idle\", \"seconds\": 1, \"seconds\": 2}]}",
       4, "duplicate"},
      {"a repeated top-level key",
       "{\"name\": \"a\",\n \"steps\": [\n  {\"at_ms\": 0, \"do\": \"lock\"}],\n"
       " \"name\": \"b\"}",
       4, "duplicate key `name`"},
      {"a top-level key repeated before a step's",
       "{\"name\": \"a\",\n\"name\": \"b\", \"steps\": [\n"
       "  {\"at_ms\": 0, \"do\": \"idle\", \"seconds\": 1, \"seconds\": 2}]}",
       2, "duplicate key `name`"},
      {"a negative time", "{\"steps\": [{\"at_ms\": -1, \"do\": \"lock\"}]}", 1, "invalid"},
      {"no steps", "{\"name\": \"x\"}", 1, "missing field `steps`"},
      {"steps not a list", "{\"steps\": {}}", 1, "invalid type"},
      {"a step that is not an object", "{\"steps\": [\n  [0, \"lock\"]]}", 2, "invalid type"},
      {"a bad policy",
       "{\"steps\": [\n  {\"at_ms\": 0, \"do\": \"launch\", \"pid\": 1, \"policy\": \"x\"}]}", 2,
       "unknown variant `x`"},
  };
  for (const auto& c : cases) {
    auto read = read_scenario(c.text);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().line, c.line) << c.what << ": " << read.error().text();
    EXPECT_NE(read.error().reason.find(c.reason_part), std::string::npos)
        << c.what << ": " << read.error().text();
  }
  EXPECT_EQ(load_scenario("/nonexistent/scenario.json").error().line, 0u);
}

TEST(ScenarioFile, StepsScriptTheDesktop) {
  auto scenario = read_scenario(R"({"steps": [
    {"at_ms": 0, "do": "launch", "pid": 7, "name": "Zoom", "window": null},
    {"at_ms": 0, "do": "capture", "pid": 7, "on": true},
    {"at_ms": 0, "do": "location", "access": "off"},
    {"at_ms": 0, "do": "idle", "seconds": 12.5},
    {"at_ms": 0, "do": "stall", "pid": 7, "on": true}
  ]})");
  ASSERT_TRUE(scenario) << scenario.error().text();
  SimDesktop desktop;
  ScenarioPlayer(std::move(*scenario)).apply_due(desktop, 0);
  EXPECT_EQ(desktop.running_application_with_pid(7)->localized_name, "Zoom");
  EXPECT_FALSE(desktop.location_services_enabled());
  EXPECT_EQ(desktop.seconds_since_last_event(0, 0), 12.5);
  EXPECT_EQ(desktop.window_count(desktop.copy_window_info(17, 0)), 0u);
}

TEST(ScenarioPlay, AppliesEachStepWhenItsTimeComes) {
  using namespace std::chrono_literals;
  auto scenario = read_scenario(R"({"steps": [
    {"at_ms": 0, "do": "ssid", "name": "A"},
    {"at_ms": 1500, "do": "ssid", "name": "B"},
    {"at_ms": 1500, "do": "camera", "on": true},
    {"at_ms": 4000, "do": "ssid", "name": null}
  ]})");
  ASSERT_TRUE(scenario);
  runtime::Runtime rt;
  runtime::VirtualSleeper sleeper;
  SimDesktop desktop;
  auto task = rt.spawn(play_scenario(desktop, std::move(*scenario), sleeper));
  ASSERT_TRUE(sleeper.wait_armed(1));
  EXPECT_EQ(desktop.current_ssid(), "A");
  sleeper.advance(1499ms);
  EXPECT_EQ(desktop.current_ssid(), "A");
  sleeper.advance(1ms);
  ASSERT_TRUE(sleeper.wait_armed(1));
  EXPECT_EQ(desktop.current_ssid(), "B");
  sleeper.advance(2500ms);
  EXPECT_TRUE(task.join_blocking().has_value());
  EXPECT_EQ(desktop.current_ssid(), std::nullopt);
}

}  // namespace
}  // namespace uvy::sim
