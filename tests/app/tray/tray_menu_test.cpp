#include "app/tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/lib/base/app_state.hpp"
#include "app/lib/base/tracker_message.hpp"
#include "app/lib/base/upload_status.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/testing.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

// A zone with a fixed offset.
class FixedZone final : public os::TimeZone {
 public:
  explicit FixedZone(std::int64_t seconds) : seconds_(seconds) {}
  std::optional<std::int64_t> offset_seconds_at(std::int64_t) override { return seconds_; }

 private:
  std::int64_t seconds_;
};

// A tracker that answers every PauseUntil and remembers its end.
class FakeTracker {
 public:
  FakeTracker() {
    auto [sender, receiver] = runtime::channel<TrackerMessage>();
    sender_ = sender;
    thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
      for (;;) {
        auto message = receiver.try_receive();
        if (!message) {
          if (message.error() == runtime::RecvError::Closed || stop_) return;
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (auto* pause = std::get_if<tracker_msg::PauseUntil>(&*message)) {
          {
            std::lock_guard lock(mutex_);
            ends_.push_back(pause->until_ms.value_or(-1));
          }
          pause->reply.send(TrackerStatus{});
        }
      }
    });
  }
  ~FakeTracker() {
    stop_ = true;
    thread_.join();
  }
  TrackerSender sender() const { return sender_; }
  std::vector<std::int64_t> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  TrackerSender sender_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::int64_t> ends_;
};

class Tray : public ::testing::Test {
 protected:
  void start(std::int64_t zone_seconds) {
    shell::Builder builder;
    auto app = builder.build(shell::testing::test_config());
    ASSERT_TRUE(app.has_value());
    running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
    app_ = running_->handle();
    auto state = std::make_shared<AppState>();
    state->tracker.sender = tracker_.sender();
    state->tracker.status = std::make_shared<runtime::Guarded<TrackerStatus>>();
    state->upload_status = make_upload_status();
    app_->manage(state);
    TrayMenuParts parts;
    parts.zone = std::make_shared<FixedZone>(zone_seconds);
    parts.clock = [this] { return now_.load(); };
    auto built = app_->run_on_main_wait([&] { return build_tray(*app_, parts, {}); });
    ASSERT_TRUE(built.has_value()) << built.error();
    tray_ = *built;
  }
  void click(std::string_view id) {
    auto icon = app_->tray_by_id("main");
    ASSERT_TRUE(icon.has_value());
    ASSERT_TRUE(icon->click_menu_item(id).has_value()) << id;
  }

  FakeTracker tracker_;
  std::unique_ptr<shell::testing::RunningApp> running_;
  std::optional<shell::AppHandle> app_;
  std::shared_ptr<TrayMenu> tray_;
  std::atomic<std::int64_t> now_{0};
};

// 2023-11-14 21:30:00 UTC.
constexpr std::int64_t kEvening = 1'699'997'400'000;

TEST_F(Tray, MenuAsBuilt) {
  start(0);
  EXPECT_EQ(tray_->menu.texts(),
            (std::vector<std::string>{"Open UVY", "Quick log", "Meeting capture", "Pause tracking",
                                      "Resume tracking", "---", "Quit UVY"}));
  EXPECT_FALSE(tray_->menu.find("resume")->is_enabled());
  EXPECT_TRUE(tray_->menu.find("pause")->is_enabled());
  auto icon = app_->tray_by_id("main");
  EXPECT_EQ(icon->tooltip(), "UVY");
  EXPECT_TRUE(icon->icon_is_template());
  EXPECT_EQ(icon->icon()->rgba.size(), 6192u);
  EXPECT_FALSE(icon->menu_on_left_click());
}

TEST_F(Tray, PauseItemsSendTheirEnds) {
  start(2 * 3600);  // UTC+2: 23:30 local
  now_ = kEvening;
  click("pause_15m");
  click("pause_1h");
  click("pause_tomorrow");
  EXPECT_EQ(tracker_.ends(),
            (std::vector<std::int64_t>{kEvening + 900000, kEvening + 3600000, kEvening + 1800000}));
}

TEST_F(Tray, UntilTomorrowAtMidnightAndWestOfUtc) {
  start(-5 * 3600);  // UTC-5: 16:30 local
  now_ = kEvening;
  click("pause_tomorrow");
  // Local midnight is 05:00 UTC of the next day.
  const std::int64_t midnight_utc = 1'700'024'400'000;
  ASSERT_EQ(tracker_.ends().size(), 1u);
  EXPECT_EQ(tracker_.ends()[0], midnight_utc);
  now_ = midnight_utc;
  click("pause_tomorrow");
  EXPECT_EQ(tracker_.ends()[1], midnight_utc + 86400000);
}

TEST_F(Tray, StatusSwitchesEntriesAndTooltip) {
  start(0);
  ASSERT_TRUE(app_->emit("tracker://status", shell::Json{{"state", "paused"}}).has_value());
  EXPECT_FALSE(tray_->menu.find("pause")->is_enabled());
  EXPECT_TRUE(tray_->menu.find("resume")->is_enabled());
  EXPECT_EQ(app_->tray_by_id("main")->tooltip(), "UVY (paused)");
  for (const auto& payload :
       {shell::Json{{"state", "tracking"}}, shell::Json{{"state", "disabled"}},
        shell::Json("paused"), shell::Json::object()}) {
    ASSERT_TRUE(app_->emit("tracker://status", shell::Json{{"state", "paused"}}).has_value());
    ASSERT_TRUE(app_->emit("tracker://status", payload).has_value());
    EXPECT_TRUE(tray_->menu.find("pause")->is_enabled()) << payload.dump();
    EXPECT_FALSE(tray_->menu.find("resume")->is_enabled()) << payload.dump();
    EXPECT_EQ(app_->tray_by_id("main")->tooltip(), "UVY");
  }
}

TEST_F(Tray, PauseWithTheTrackerGoneReturnsAtOnce) {
  shell::Builder builder;
  auto app = builder.build(shell::testing::test_config());
  ASSERT_TRUE(app.has_value());
  running_ = std::make_unique<shell::testing::RunningApp>(std::move(*app));
  app_ = running_->handle();
  auto state = std::make_shared<AppState>();
  {
    auto [sender, receiver] = runtime::channel<TrackerMessage>();
    state->tracker.sender = sender;
  }
  app_->manage(state);
  TrayMenuParts parts;
  auto built = app_->run_on_main_wait([&] { return build_tray(*app_, parts, {}); });
  ASSERT_TRUE(built.has_value());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_->tray_by_id("main")->click_menu_item("pause_15m").has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

}  // namespace
}  // namespace uvy::app
