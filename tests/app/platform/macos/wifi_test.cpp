#include "app/platform/macos/wifi.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/runtime/runtime.hpp"
#include "platform/shell/testing.hpp"
#include "platform/sim/desktop.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

class RecordingEvents final : public host::EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.push_back(std::string(event) + " " + payload.dump());
    return true;
  }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override { return false; }
  std::vector<std::string> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> emitted_;
};

TEST(ReadWifiStatus, MapsThePermissionAndTheNetworkName) {
  struct Case {
    bool enabled;
    std::int32_t status;
    bool wifi_class;
    std::optional<std::string> ssid;
    WifiReading expected;
  };
  const Case cases[] = {
      {false, 4, true, "Office", {std::nullopt, LocationAccess::Denied}},
      {true, 0, true, "Office", {std::nullopt, LocationAccess::Prompt}},
      {true, 1, true, "Office", {std::nullopt, LocationAccess::Denied}},
      {true, 2, true, "Office", {std::nullopt, LocationAccess::Denied}},
      {true, 3, true, "Office", {"Office", LocationAccess::Granted}},
      {true, 4, true, "Office", {"Office", LocationAccess::Granted}},
      {true, 4, true, std::nullopt, {std::nullopt, LocationAccess::Granted}},
      {true, 4, true, "", {std::nullopt, LocationAccess::Granted}},
      {true, 4, false, "Office", {std::nullopt, LocationAccess::Unavailable}},
      {true, 7, true, "Office", {std::nullopt, LocationAccess::Unavailable}},
  };
  for (const auto& c : cases) {
    sim::SimDesktop desktop;
    desktop.set_location_enabled(c.enabled);
    desktop.set_authorization(c.status);
    desktop.set_wifi_class_available(c.wifi_class);
    desktop.set_ssid(c.ssid);
    MacPlaceProbe probe(desktop, desktop);
    EXPECT_EQ(probe.current_wifi(), c.expected) << c.status << " " << c.ssid.value_or("-");
    EXPECT_EQ(desktop.live_location_managers(), 0);
  }
}

TEST(WifiStatusJson, WritesNameAccessAndOsInOrder) {
  EXPECT_EQ(wifi_status_json(wifi_status_from_reading({"Cafe", LocationAccess::Granted})).dump(),
            R"({"name":"Cafe","access":"granted","os":"mac"})");
  EXPECT_EQ(wifi_status_json(wifi_status_from_reading({"Cafe", LocationAccess::Prompt})).dump(),
            R"({"name":null,"access":"prompt","os":"mac"})");
  EXPECT_EQ(wifi_status_json({std::nullopt, LocationAccess::Unavailable}).dump(),
            R"({"name":null,"access":"unavailable","os":"mac"})");
}

TEST(RequestLocationAccess, KeepsOneManagerPerThread) {
  sim::SimDesktop desktop;
  std::thread main_thread([&] {
    request_location_access(desktop);
    request_location_access(desktop);
  });
  main_thread.join();
  EXPECT_EQ(desktop.location_requests(), 2);
  EXPECT_EQ(desktop.live_location_managers(), 1);
}

TEST(WifiOpenSettings, OpensTheLocationServicesPageOrFails) {
  shell::RecordingOpener opener;
  EXPECT_TRUE(wifi_open_settings(opener));
  EXPECT_EQ(
      opener.opened(),
      std::vector<std::string>{
          "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"});
  opener.fail_with("no launcher");
  EXPECT_EQ(wifi_open_settings(opener), std::unexpected(kSettingsUnavailable));
}

struct WifiAllowFixture : ::testing::Test {
  runtime::Runtime runtime;
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  sim::SimDesktop desktop;
  RecordingEvents events;
  int scheduled = 0;
  RunOnMain run_on_main = [this](std::function<void()> job) {
    ++scheduled;
    job();  // the test thread plays the main thread
    return true;
  };

  runtime::TaskHandle<WifiAnswer> start() {
    return runtime.spawn(wifi_allow(runtime, desktop, desktop, run_on_main, *sleeper, events));
  }

  // Moves virtual time in poll steps until the command answers; returns the time it took.
  std::chrono::milliseconds run_until_answered(runtime::TaskHandle<WifiAnswer>& handle) {
    std::chrono::milliseconds waited{0};
    while (!handle.is_finished()) {
      if (!sleeper->wait_armed(1, 200ms)) continue;
      sleeper->advance(kWifiAllowPoll);
      waited += kWifiAllowPoll;
    }
    return waited;
  }
};

using WifiAllow = WifiAllowFixture;

TEST_F(WifiAllow, ADecidedPermissionIsAnsweredAtOnceWithoutAskingOrAnEvent) {
  desktop.set_authorization(os::kAuthorizationDenied);
  EXPECT_EQ(runtime.block_on(wifi_allow(runtime, desktop, desktop, run_on_main, *sleeper, events)),
            runtime::TaskResult<WifiAnswer>(WifiStatus{std::nullopt, LocationAccess::Denied}));
  EXPECT_EQ(scheduled, 0);
  EXPECT_TRUE(events.emitted().empty());
}

TEST_F(WifiAllow, AnswersTheDecisionWithinOnePollAndEmitsIt) {
  desktop.set_authorization(os::kAuthorizationNotDetermined);
  desktop.set_ssid("Office");
  desktop.answer_location_request(os::kAuthorizationWhenInUse, 7);  // about 3 s later
  auto handle = start();
  const auto waited = run_until_answered(handle);
  EXPECT_EQ(handle.join_blocking(),
            runtime::TaskResult<WifiAnswer>(WifiStatus{"Office", LocationAccess::Granted}));
  EXPECT_EQ(waited, 3000ms);
  EXPECT_EQ(desktop.location_requests(), 1);
  EXPECT_EQ(events.emitted(),
            std::vector<std::string>{
                R"(wifi://changed {"name":"Office","access":"granted","os":"mac"})"});
}

TEST_F(WifiAllow, GivesUpAfterSixtySecondsWithThePromptReading) {
  desktop.set_authorization(os::kAuthorizationNotDetermined);
  auto handle = start();
  const auto waited = run_until_answered(handle);
  EXPECT_EQ(handle.join_blocking(),
            runtime::TaskResult<WifiAnswer>(WifiStatus{std::nullopt, LocationAccess::Prompt}));
  EXPECT_EQ(waited, 60000ms);
  EXPECT_EQ(events.emitted().size(), 1u);
}

TEST_F(WifiAllow, FailsWhenTheMainThreadCannotBeReached) {
  desktop.set_authorization(os::kAuthorizationNotDetermined);
  RunOnMain refuse = [](std::function<void()>) { return false; };
  EXPECT_EQ(runtime.block_on(wifi_allow(runtime, desktop, desktop, refuse, *sleeper, events)),
            runtime::TaskResult<WifiAnswer>(WifiAnswer(std::unexpected(kWifiUnavailable))));
}

TEST_F(WifiAllow, StatusCommandReadsOnTheBlockingPool) {
  desktop.set_ssid("Home");
  desktop.set_authorization(os::kAuthorizationAlways);
  EXPECT_EQ(runtime.block_on(wifi_status(runtime, desktop, desktop)),
            runtime::TaskResult<WifiAnswer>(WifiStatus{"Home", LocationAccess::Granted}));
}

TEST(WifiAllowInTheShell, AsksOnTheMainThreadAndEmitsTheDecision) {
  shell::Builder builder;
  auto built = builder.build(shell::testing::test_config());
  ASSERT_TRUE(built.has_value());
  shell::testing::RunningApp running(std::move(*built));
  shell::AppHandle app = running.handle();
  std::vector<std::string> heard;
  std::mutex heard_mutex;
  app.listen("wifi://changed", [&](const shell::Event& event) {
    std::lock_guard lock(heard_mutex);
    heard.push_back(event.payload.dump());
  });

  sim::SimDesktop desktop;
  desktop.set_ssid("Office");
  desktop.set_authorization(os::kAuthorizationNotDetermined);
  desktop.answer_location_request(os::kAuthorizationWhenInUse, 1);
  auto answer = app.runtime()->block_on(wifi_allow(app, desktop, desktop));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, WifiAnswer(WifiStatus{"Office", LocationAccess::Granted}));
  EXPECT_EQ(desktop.location_requests(), 1);
  std::lock_guard lock(heard_mutex);
  EXPECT_EQ(heard, std::vector<std::string>{R"({"name":"Office","access":"granted","os":"mac"})"});
}

}  // namespace
}  // namespace uvy::app
