#include "app/tray/tray_menu.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/commands_ui/ui_host.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/lib/base/tracker_message.hpp"
#include "app/lib/base/upload_status.hpp"
#include "app/meeting/meeting_upload.hpp"
#include "app/shortcut/quick_log.hpp"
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
        } else if (auto* resume = std::get_if<tracker_msg::Resume>(&*message)) {
          resumes_ += 1;
          resume->reply.send(TrackerStatus{});
        }
      }
    });
  }
  ~FakeTracker() {
    stop_ = true;
    thread_.join();
  }
  TrackerSender sender() const { return sender_; }
  int resumes() const { return resumes_.load(); }
  std::vector<std::int64_t> ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  TrackerSender sender_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> resumes_{0};
  std::mutex mutex_;
  std::vector<std::int64_t> ends_;
};

class Tray : public ::testing::Test {
 protected:
  void start(std::int64_t zone_seconds, std::vector<shell::WindowConfig> windows = {}) {
    shell::Builder builder;
    auto app = builder.build(shell::testing::test_config(std::move(windows)));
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
    parts.install_update = [this](const shell::AppHandle&) { installs_ += 1; };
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
  std::atomic<int> installs_{0};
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
  std::vector<std::pair<std::string, std::string>> pause_items;
  for (const auto& item : tray_->menu.find("pause")->items()) {
    pause_items.emplace_back(item.id(), item.text());
    EXPECT_TRUE(item.is_enabled()) << item.id();
  }
  EXPECT_EQ(pause_items, (std::vector<std::pair<std::string, std::string>>{
                             {"pause_15m", "15 minutes"},
                             {"pause_1h", "1 hour"},
                             {"pause_tomorrow", "Until tomorrow"}}));
  auto icon = app_->tray_by_id("main");
  EXPECT_EQ(icon->tooltip(), "UVY");
  EXPECT_TRUE(icon->icon_is_template());
  EXPECT_EQ(icon->icon()->rgba.size(), 6192u);
  EXPECT_FALSE(icon->menu_on_left_click());
}

TEST_F(Tray, EachItemDoesItsOwnThingAndNothingElse) {
  const struct {
    std::string id;
    std::string done;
  } cases[] = {
      {"open", "main shown"},
      {"quick_log", "quick-log shown"},
      {"meeting_capture", "meeting shown"},
      {"resume", "resumed"},
      {"update", "update installed"},
      {"quit", "exited 0"},
  };
  for (const auto& [id, done] : cases) {
    SCOPED_TRACE(id);
    shell::WindowConfig main;
    main.visible = false;
    start(0, {main});
    auto host = std::make_shared<UiHost>();
    host->signed_in = true;
    app_->manage(host);
    // What the tracker's status and the update loop would make of the menu.
    ASSERT_TRUE(app_->emit("tracker://status", shell::Json{{"state", "paused"}}).has_value());
    ASSERT_TRUE(tray_->menu.insert(shell::MenuItem::item("update", "Restart to update"), 5));
    const int resumes = tracker_.resumes();
    click(id);
    std::vector<std::string> seen;
    const auto shown = [&](std::string_view label) {
      const auto window = app_->get_window(label);
      return window && window->is_visible().value_or(false);
    };
    if (shown("main")) seen.push_back("main shown");
    if (shown(kQuickLogLabel)) seen.push_back("quick-log shown");
    if (shown(kMeetingWindowLabel)) seen.push_back("meeting shown");
    for (int i = 0; i < 100 && tracker_.resumes() == resumes && id == "resume"; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    if (tracker_.resumes() != resumes) seen.push_back("resumed");
    if (installs_.exchange(0) != 0) seen.push_back("update installed");
    // A copy that exited already keeps its code; one still running takes this one.
    if (running_->stop(7) == 0) seen.push_back("exited 0");
    EXPECT_EQ(seen, std::vector<std::string>{done});
  }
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
