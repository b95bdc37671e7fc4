#include "app/tracking/tracker_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/tracking/tracker_handle.hpp"
#include "platform/runtime/thread_name.hpp"
#include "platform/sim/scenario.hpp"
#include "tests/app/tracking/tracker_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using tracker_testing::TrackerFixture;

// The tracker thread on virtual time: the wall clock and the sleeper move together.
class TrackerThread : public TrackerFixture {
 protected:
  void TearDown() override {
    if (handle) tracker_stop(handle->sender, *sleeper);
    TrackerFixture::TearDown();
  }

  void start(LocalSettings settings = {}) {
    auto started = tracker_start(env(), outbox, upload_wake, std::move(settings), recording);
    ASSERT_TRUE(started.has_value());
    handle = std::move(*started);
  }

  // Moves time once the tracker waits for its next pass.
  void step(std::chrono::milliseconds by) {
    ASSERT_TRUE(sleeper->wait_armed(1));
    advance_ms(by.count());
    sleeper->advance(by);
  }

  std::optional<TrackerStatus> ask_owner(std::optional<std::string> owner) {
    return tracker_ask_status(handle->sender, *sleeper, [&](StatusReply reply) -> TrackerMessage {
      return tracker_msg::SetOwner{std::move(reply), owner};
    });
  }

  std::optional<TrackerHandle> handle;
};

TEST_F(TrackerThread, HandlesABurstOfMessagesInOrderBetweenPasses) {
  claim("alice");
  start();
  auto [r1, a1] = runtime::oneshot<TrackerStatus>();
  auto [r2, a2] = runtime::oneshot<TrackerStatus>();
  auto [r3, a3] = runtime::oneshot<TrackerStatus>();
  ASSERT_TRUE(handle->sender.send(tracker_msg::SetOwner{std::move(r1), "alice"}));
  ASSERT_TRUE(handle->sender.send(tracker_msg::PauseUntil{std::nullopt, std::move(r2)}));
  ASSERT_TRUE(handle->sender.send(tracker_msg::Resume{std::move(r3)}));
  EXPECT_EQ(a1.wait_for(*sleeper, 5s)->state, TrackerState::Tracking);
  EXPECT_EQ(a2.wait_for(*sleeper, 5s)->state, TrackerState::Paused);
  EXPECT_EQ(a3.wait_for(*sleeper, 5s)->state, TrackerState::Tracking);

  step(5000ms);
  ASSERT_TRUE(sleeper->wait_armed(1));
  std::vector<std::string> states;
  for (const auto& payload : events->payloads(kTrackerStatusEvent)) {
    states.push_back(payload["state"]);
  }
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(states.begin(), states.begin() + 3),
            (std::vector<std::string>{"tracking", "paused", "tracking"}));
  auto shared = handle->status->lock();
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ((*shared)->focused_app, "mail");  // the pass after the burst started a new run
}

TEST_F(TrackerThread, SleepAndWakeNotificationsWakeTheTracker) {
  claim("alice");
  start();
  ASSERT_TRUE(ask_owner("alice"));
  ASSERT_TRUE(sleeper->wait_armed(1));
  desktop.lock();  // the observer's callback sends SampleNow; the pass follows at once
  // No time passes: only the wake-up can bring the next pass.
  auto session = [&] {
    auto shared = handle->status->lock();
    return shared ? (*shared)->session : std::nullopt;
  };
  for (int i = 0; i < 200 && session() != SessionState::Locked; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(session(), SessionState::Locked);
}

TEST_F(TrackerThread, AThreadThatCannotStartIsReported) {
  TrackerEnv failing = env();
  failing.spawn = [](std::string,
                     std::function<void()>) -> std::expected<std::thread, std::error_code> {
    return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto started = tracker_start(std::move(failing), outbox, upload_wake, {}, recording);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), std::errc::resource_unavailable_try_again);
}

struct Stored {
  EventKind kind;
  std::int64_t start;
  std::int64_t end;
  EventData data;
};

TEST_F(TrackerThread, AWorkingHourOnTheSimulatedDesktopEndsUpInTheOutbox) {
  auto scenario =
      sim::load_scenario(std::string(UVY_SOURCE_DIR) + "/platform/sim/scenarios/working-hour.json");
  ASSERT_TRUE(scenario) << scenario.error().text();
  sim::ScenarioPlayer player(std::move(*scenario));
  player.apply_due(desktop, 0);

  claim("alice");
  LocalSettings settings;
  settings.keywords = {"budget", "pull requests"};
  const std::string office = "0190a3a0-0000-7000-8000-000000000001";
  const std::string cafe = "0190a3a0-0000-7000-8000-000000000002";
  settings.places = {{{office, {"Office-5G"}}, {cafe, {"Cafe Corner"}}}, true};
  start(settings);
  ASSERT_TRUE(ask_owner("alice"));

  for (std::int64_t t = 1000; t <= 3600000; t += 1000) {
    step(1000ms);
    player.apply_due(desktop, t);
  }
  ASSERT_TRUE(sleeper->wait_armed(1));
  tracker_stop(handle->sender, *sleeper);
  handle.reset();

  std::vector<Stored> stored;
  for (const auto& row : rows()) {
    auto data = outbox_decode_row(row.source, row.data);
    ASSERT_TRUE(data.has_value()) << row.data;
    stored.push_back({event_kind(*data), row.start, row.start + row.duration, *data});
    // Keywords and hosts only: no title text reaches the outbox.
    for (const char* raw : {"Inbox", "Quarterly", "review", "tracker.cpp", "Zoom Meeting",
                            "Meeting notes", "Re:", "figures", "uvy/desktop"}) {
      EXPECT_EQ(row.data.find(raw), std::string::npos) << row.data;
    }
  }
  ASSERT_FALSE(stored.empty());

  std::map<EventKind, std::vector<const Stored*>> by_kind;
  for (const auto& event : stored) by_kind[event.kind].push_back(&event);
  EXPECT_EQ(by_kind.size(), 4u);
  for (auto& [kind, list] : by_kind) {
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->start < b->start; });
    for (std::size_t i = 1; i < list.size(); ++i) {
      EXPECT_GE(list[i]->start, list[i - 1]->end) << "overlap in kind " << int(kind);
    }
    EXPECT_GE(list.front()->start, kStart);
  }

  std::set<std::string> apps, keywords, domains, places, calls;
  std::set<AfkStatus> afk;
  for (const auto& event : stored) {
    if (const auto* w = std::get_if<DesktopWindowData>(&event.data)) {
      apps.insert(w->app);
      keywords.insert(w->title_keywords.begin(), w->title_keywords.end());
      if (w->domain) domains.insert(*w->domain);
    } else if (const auto* a = std::get_if<DesktopAfkData>(&event.data)) {
      afk.insert(a->status);
    } else if (const auto* c = std::get_if<DesktopCallData>(&event.data)) {
      calls.insert(c->app);
    } else if (const auto* p = std::get_if<PlaceEventData>(&event.data)) {
      places.insert(p->place_id.value_or("none"));
    }
  }
  EXPECT_EQ(apps, (std::set<std::string>{"mail", "safari", "code", "zoom.us"}));
  EXPECT_EQ(keywords, (std::set<std::string>{"budget", "pull requests"}));
  EXPECT_TRUE(domains.contains("github.com"));
  EXPECT_TRUE(domains.contains("docs.example.com"));
  EXPECT_EQ(places, (std::set<std::string>{office, cafe}));
  EXPECT_TRUE(calls.contains("zoom.us"));
  EXPECT_TRUE(afk.contains(AfkStatus::Active));
  EXPECT_TRUE(afk.contains(AfkStatus::Locked));
  EXPECT_TRUE(afk.contains(AfkStatus::Asleep));
  EXPECT_TRUE(afk.contains(AfkStatus::Afk));

  // Shutdown stored the spans still open at the end of the hour.
  const std::int64_t last_end =
      std::max_element(stored.begin(), stored.end(), [](const auto& a, const auto& b) {
        return a.end < b.end;
      })->end;
  EXPECT_EQ(last_end, kStart + 3600000);
  EXPECT_EQ(desktop.live_objects(), 0);
  EXPECT_EQ(desktop.live_window_lists(), 0);
}

}  // namespace
}  // namespace uvy::app
