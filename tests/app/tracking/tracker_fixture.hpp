#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/tracking/tracker_thread.hpp"
#include "core/outbox/outbox.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/sim/desktop.hpp"

namespace uvy::app::tracker_testing {

class TrackerEvents final : public host::EventSink {
 public:
  bool emit_all(std::string_view event, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    emitted_.emplace_back(std::string(event), payload);
    return true;
  }
  bool emit_to(std::string_view, std::string_view, const json::Value&) override { return false; }
  std::vector<json::Value> payloads(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> out;
    for (const auto& [name, payload] : emitted_) {
      if (name == event) out.push_back(payload);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> emitted_;
};

// A real outbox in a fresh folder, a simulated desktop on a clock the test moves, and the
// settings writes and events recorded.
class TrackerFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kStart = 1'800'000'000'000;

  void SetUp() override {
    static std::atomic<int> next{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-tracker-" + std::to_string(getpid()) + "-" + std::to_string(next++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto opened = outbox_open(dir_, clock);
    ASSERT_TRUE(opened.has_value());
    outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*opened));
    desktop.launch({501, "Mail", "com.apple.mail"});
    desktop.launch({502, "Safari", "com.apple.Safari"});
    desktop.set_front(501, "Inbox");
    desktop.set_idle_seconds(0);
    desktop.set_authorization(os::kAuthorizationWhenInUse);
    desktop.set_ssid("Office");
    register_presence_observers(desktop.workspace_centre(), desktop.distributed_centre(), presence);
  }
  void TearDown() override {
    outbox.reset();
    std::filesystem::remove_all(dir_);
  }

  TrackerEnv env() {
    TrackerEnv e{desktop.services()};
    e.presence = presence;
    e.events = events;
    e.save_setting = [this](std::string_view key, json::Value value) {
      std::lock_guard lock(saved_mutex_);
      saved_.emplace_back(std::string(key), std::move(value));
    };
    e.sleeper = sleeper;
    e.clock = clock;
    e.own_pid = 900;
    return e;
  }

  std::unique_ptr<TrackerContext> context(const LocalSettings& settings = {}) {
    return make_tracker_context(env(), outbox, upload_wake, status, recording, settings);
  }

  void claim(const std::string& owner) {
    auto guard = outbox->lock();
    ASSERT_TRUE(guard.has_value());
    auto stmt = (*guard)->conn.prepare(
        "INSERT OR REPLACE INTO outbox_meta (key, value) VALUES ('owner', ?1)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, owner).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }

  struct Row {
    std::string source;
    std::int64_t start = 0;
    std::int64_t duration = 0;
    std::string data;
  };
  std::vector<Row> rows() {
    auto guard = outbox->lock();
    EXPECT_TRUE(guard.has_value());
    auto stmt = (*guard)->conn.prepare(
        "SELECT source, started_at_ms, duration_ms, data FROM outbox_events ORDER BY seq");
    EXPECT_TRUE(stmt.has_value());
    std::vector<Row> out;
    while (stmt->step().value_or(false)) {
      out.push_back({std::string(stmt->column_text(0)), stmt->column_int64(1),
                     stmt->column_int64(2), std::string(stmt->column_text(3))});
    }
    return out;
  }

  std::vector<std::pair<std::string, json::Value>> saved() {
    std::lock_guard lock(saved_mutex_);
    return saved_;
  }
  std::vector<std::string> saved_keys() {
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved()) keys.push_back(key);
    return keys;
  }

  void advance_ms(std::int64_t ms) { now->fetch_add(ms); }

  std::shared_ptr<std::atomic<std::int64_t>> now =
      std::make_shared<std::atomic<std::int64_t>>(kStart);
  runtime::WallClock clock = [now = now] { return now->load(); };
  sim::SimDesktop desktop{clock};
  SharedPresenceState presence = std::make_shared<PresenceState>(clock);
  std::shared_ptr<TrackerEvents> events = std::make_shared<TrackerEvents>();
  std::shared_ptr<runtime::VirtualSleeper> sleeper = std::make_shared<runtime::VirtualSleeper>();
  SharedOutbox outbox;
  runtime::WakeSignal upload_wake;
  SharedTrackerStatus status =
      std::make_shared<runtime::Guarded<TrackerStatus>>(initial_tracker_status(true));
  RecordingFlag recording = make_recording_flag();

 private:
  std::filesystem::path dir_;
  std::mutex saved_mutex_;
  std::vector<std::pair<std::string, json::Value>> saved_;
};

}  // namespace uvy::app::tracker_testing
