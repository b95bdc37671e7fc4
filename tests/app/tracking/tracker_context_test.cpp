#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/tracking/tracker_handle.hpp"
#include "app/tracking/tracker_thread.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/tracking/tracker_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using tracker_testing::TrackerFixture;

constexpr std::int64_t kH = 3600000;

tracker_msg::SetOwner set_owner(std::optional<std::string> owner) {
  return tracker_msg::SetOwner{std::nullopt, std::move(owner)};
}

// Sends a message built around a reply and gives back what the tracker answered at once.
template <class T, class Make>
std::optional<T> ask(TrackerContext& ctx, Make make) {
  auto [reply, answer] = runtime::oneshot<T>();
  EXPECT_TRUE(handle_tracker_message(ctx, make(std::move(reply))));
  auto value = answer.try_receive();
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<TrackerStatus> pause_until(TrackerContext& ctx, std::optional<std::int64_t> until) {
  return ask<TrackerStatus>(ctx, [&](StatusReply reply) -> TrackerMessage {
    return tracker_msg::PauseUntil{until, std::move(reply)};
  });
}

bool woken(runtime::WakeSignal& signal) {
  runtime::Runtime rt;
  runtime::VirtualSleeper sleeper;
  return rt.block_on(signal.wait_for(sleeper, 0ns)).value_or(false);
}

using TrackerMessages = TrackerFixture;

TEST_F(TrackerMessages, SetOwnerStoresTheClosedRunUnderTheOldOwner) {
  log::ScopedCapture logs;
  claim("alice");
  auto ctx = context();
  ASSERT_TRUE(handle_tracker_message(*ctx, set_owner("alice")));
  tracker_pass(*ctx);
  advance_ms(30000);
  tracker_pass(*ctx);
  EXPECT_TRUE(rows().empty());  // nothing closed yet

  ASSERT_TRUE(handle_tracker_message(*ctx, set_owner("bob")));
  const auto stored = rows();
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.front().start, kStart);
  EXPECT_TRUE(ctx->tracker.running);

  // The outbox is still alice's: bob's run is refused when it closes.
  tracker_pass(*ctx);
  advance_ms(30000);
  tracker_pass(*ctx);
  ASSERT_TRUE(handle_tracker_message(*ctx, set_owner(std::nullopt)));
  EXPECT_EQ(rows().size(), stored.size());
  EXPECT_FALSE(ctx->tracker.running);
  bool refused = false;
  for (const auto& message : logs->messages("uvy_desktop_lib::tracking")) {
    refused |= message.ends_with(
        "event(s) of an earlier session not stored: the outbox is another account's");
  }
  EXPECT_TRUE(refused);
}

TEST_F(TrackerMessages, TheSameOwnerLeavesTheRunAlone) {
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  advance_ms(10000);
  handle_tracker_message(*ctx, set_owner("alice"));
  EXPECT_TRUE(ctx->tracker.started);
  EXPECT_TRUE(rows().empty());
}

TEST_F(TrackerMessages, EventsClosedWhileSignedOutAreCountedAndDropped) {
  log::ScopedCapture logs;
  auto ctx = context();
  store_events(*ctx, {ActivityEvent{DesktopAfkData{AfkStatus::Active}, kStart, 1000}});
  EXPECT_TRUE(logs->contains("1 event(s) recorded while signed out: not stored"));
  EXPECT_TRUE(rows().empty());
}

TEST_F(TrackerMessages, PauseResumeAndThePendingQuestion) {
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  EXPECT_TRUE(woken(upload_wake));  // the first pass runs the checkpoint
  EXPECT_FALSE(woken(upload_wake));
  EXPECT_EQ(ask<std::optional<bool>>(*ctx,
                                     [](auto reply) -> TrackerMessage {
                                       return tracker_msg::PendingPause{std::move(reply)};
                                     }),
            std::optional<std::optional<bool>>(std::optional<bool>()));

  advance_ms(20000);
  const auto paused = pause_until(*ctx, kStart + 20000 + kH);
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, TrackerState::Paused);
  EXPECT_EQ(paused->paused_until_ms, kStart + 20000 + kH);
  EXPECT_EQ(paused->focused_app, std::nullopt);
  EXPECT_TRUE(woken(upload_wake));
  EXPECT_FALSE(rows().empty());  // the run closed when the pause began
  EXPECT_EQ(ask<std::optional<bool>>(*ctx,
                                     [](auto reply) -> TrackerMessage {
                                       return tracker_msg::PendingPause{std::move(reply)};
                                     }),
            std::optional<std::optional<bool>>(true));

  handle_tracker_message(*ctx, tracker_msg::PauseSynced{true});
  EXPECT_FALSE(ctx->tracker.pause.pending);

  const auto resumed = ask<TrackerStatus>(*ctx, [](StatusReply reply) -> TrackerMessage {
    return tracker_msg::Resume{std::move(reply)};
  });
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->state, TrackerState::Tracking);
  EXPECT_TRUE(ctx->tracker.pause.pending);
  EXPECT_TRUE(woken(upload_wake));
}

// A resume soon after a pause: the service's answer to the next settings pull still holds the
// pause this device pushed, stamped when it arrived and moved onto the local clock through a
// Date header of whole seconds, so its change time may lie after the resume.
TEST_F(TrackerMessages, TheServiceShowingThePushedPauseAgainDoesNotUndoALaterResume) {
  claim("alice");
  const struct {
    std::string what;
    bool synced_before_resume;  // else the push was still on its way when the user resumed
    bool pause_was_pushed;      // else the pause came from the service, not from here
    bool paused_after;
  } cases[] = {
      {"synced, then resumed", true, true, false},
      {"resumed while the push was on its way", false, true, false},
      {"a newer pause of another device still wins", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ctx = context();
    handle_tracker_message(*ctx, set_owner("alice"));
    tracker_pass(*ctx);
    advance_ms(1000);
    const std::int64_t paused_at = now->load();
    if (c.pause_was_pushed) {
      ASSERT_TRUE(pause_until(*ctx, paused_at + kH));
      ASSERT_EQ(ask<std::optional<bool>>(*ctx,
                                         [](auto reply) -> TrackerMessage {
                                           return tracker_msg::PendingPause{std::move(reply)};
                                         }),
                std::optional<std::optional<bool>>(true));
      if (c.synced_before_resume) handle_tracker_message(*ctx, tracker_msg::PauseSynced{true});
    } else {
      handle_tracker_message(*ctx, tracker_msg::ServerTracking{paused_at, true});
    }
    advance_ms(300);
    ASSERT_TRUE(ask<TrackerStatus>(*ctx, [](StatusReply reply) -> TrackerMessage {
      return tracker_msg::Resume{std::move(reply)};
    }));
    if (!c.synced_before_resume) handle_tracker_message(*ctx, tracker_msg::PauseSynced{true});
    advance_ms(100);
    // The service's time of the pause, as the next pull reads it: after the resume.
    handle_tracker_message(*ctx, tracker_msg::ServerTracking{now->load() + 500, true});

    EXPECT_EQ(ctx->tracker.pause.paused, c.paused_after);
    const auto pushed = ask<std::optional<bool>>(*ctx, [](auto reply) -> TrackerMessage {
      return tracker_msg::PendingPause{std::move(reply)};
    });
    // A resume that holds is still to be pushed; a pause the service won with is settled.
    EXPECT_EQ(pushed, std::optional<std::optional<bool>>(
                          c.paused_after ? std::nullopt : std::optional<bool>(false)));
    const auto status = publish_tracker_status(*ctx, now->load());
    EXPECT_EQ(status.state, c.paused_after ? TrackerState::Paused : TrackerState::Tracking);
    advance_ms(600000);
  }
}

TEST_F(TrackerMessages, WhatEachMessageMakesDueAndWhetherItWakesTheUpload) {
  claim("alice");
  const struct {
    std::string name;
    std::function<TrackerMessage()> make;
    bool samplings_due;
    bool wakes;
  } cases[] = {
      {"SampleNow", [] { return tracker_msg::SampleNow{}; }, true, false},
      {"SetPrivacy",
       [] {
         auto [reply, answer] = runtime::oneshot<TrackerStatus>();
         return tracker_msg::SetPrivacy{std::move(reply), {"mail"}, {}};
       },
       true, false},
      {"ServerTracking",
       [this] {
         return tracker_msg::ServerTracking{now->load(), true};
       },
       false, false},
      {"SetKeywords", [] { return tracker_msg::SetKeywords{{"x"}}; }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = context();
    handle_tracker_message(*ctx, set_owner("alice"));
    tracker_pass(*ctx);
    (void)woken(upload_wake);  // the first pass's checkpoint
    advance_ms(1000);
    const std::int64_t at = now->load();
    ASSERT_TRUE(handle_tracker_message(*ctx, c.make()));
    const ActivityTracker& tracker = ctx->tracker;
    for (const TrackerTimer* timer :
         {&tracker.presence_timer, &tracker.calls_timer, &tracker.place_timer}) {
      EXPECT_EQ(timer->next_due_ms <= at, c.samplings_due);
    }
    EXPECT_GT(tracker.checkpoint_timer.next_due_ms, at);
    EXPECT_EQ(woken(upload_wake), c.wakes);
    advance_ms(600000);
  }
}

TEST_F(TrackerMessages, ShutdownStoresTheOpenSpansButNothingWhilePaused) {
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  advance_ms(10000);
  auto [reply, ack] = runtime::oneshot<TrackerStopped>();
  EXPECT_FALSE(handle_tracker_message(*ctx, tracker_msg::Shutdown{std::move(reply)}));
  EXPECT_TRUE(ack.try_receive().has_value());
  EXPECT_FALSE(rows().empty());

  const std::size_t before = rows().size();
  auto second = context();
  handle_tracker_message(*second, set_owner("alice"));
  tracker_pass(*second);
  pause_until(*second, std::nullopt);
  const std::size_t paused_rows = rows().size();
  EXPECT_GE(paused_rows, before);
  auto [reply2, ack2] = runtime::oneshot<TrackerStopped>();
  EXPECT_FALSE(handle_tracker_message(*second, tracker_msg::Shutdown{std::move(reply2)}));
  EXPECT_TRUE(ack2.try_receive().has_value());
  EXPECT_EQ(rows().size(), paused_rows);
}

TEST_F(TrackerMessages, SettingsMessagesWriteTheirKeysAsReceived) {
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  handle_tracker_message(*ctx, tracker_msg::SetKeywords{{"", "  x  "}});
  ASSERT_EQ(ctx->tracker.keyword_rules.rules().size(), 1u);
  EXPECT_EQ(ctx->tracker.keyword_rules.rules()[0].text, "x");

  handle_tracker_message(*ctx, tracker_msg::SetPlaces{{}, false});  // unchanged: no write
  const WifiPlace office{"0190a3a0-0000-7000-8000-000000000001", {"Office"}};
  advance_ms(1000);
  handle_tracker_message(*ctx, tracker_msg::SetPlaces{{office}, true});
  EXPECT_EQ(ctx->tracker.place_timer.next_due_ms, kStart + 1000);
  handle_tracker_message(*ctx, tracker_msg::SetPlaces{{office}, true});  // the same again

  const auto status = ask<TrackerStatus>(*ctx, [](StatusReply reply) -> TrackerMessage {
    return tracker_msg::SetPrivacy{std::move(reply), {"mail"}, {"safari"}};
  });
  EXPECT_TRUE(status);
  EXPECT_EQ(ctx->tracker.privacy.excluded, std::vector<std::string>{"mail"});

  const auto writes = saved();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].first, "keywords");
  EXPECT_EQ(writes[0].second.dump(), R"(["","  x  "])");
  EXPECT_EQ(writes[1].first, "places");
  EXPECT_EQ(
      writes[1].second.dump(),
      R"({"places":[{"id":"0190a3a0-0000-7000-8000-000000000001","wifi_names":["Office"]}],"on":true})");
  EXPECT_EQ(writes[2].first, "privacy");
  EXPECT_EQ(writes[2].second.dump(), R"({"excluded":["mail"],"private":["safari"]})");
}

using TrackerStatusStep = TrackerFixture;

TEST_F(TrackerStatusStep, NeverShowsAnExcludedApplication) {
  claim("alice");
  LocalSettings settings;
  settings.privacy = {{"mail"}, {"safari"}};
  auto ctx = context(settings);
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  TrackerStatus status = publish_tracker_status(*ctx, clock());
  EXPECT_EQ(status.state, TrackerState::Tracking);
  EXPECT_EQ(status.session, SessionState::Active);
  EXPECT_EQ(status.focused_app, std::nullopt);  // excluded

  desktop.set_front(502, "News - example.com");
  advance_ms(5000);
  tracker_pass(*ctx);
  // A private application is recorded as "private" but shown here by its name.
  EXPECT_EQ(publish_tracker_status(*ctx, clock()).focused_app, "safari");
  for (const auto& row : rows()) EXPECT_EQ(row.data.find("mail"), std::string::npos) << row.data;
}

TEST_F(TrackerStatusStep, IsEmittedOnlyWhenAFieldChanged) {
  claim("alice");
  auto ctx = context();
  publish_tracker_status(*ctx, clock());
  EXPECT_TRUE(events->payloads(kTrackerStatusEvent).empty());  // still the initial status
  handle_tracker_message(*ctx, set_owner("alice"));
  publish_tracker_status(*ctx, clock());
  publish_tracker_status(*ctx, clock());
  const auto emitted = events->payloads(kTrackerStatusEvent);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["state"], "tracking");
  auto shared = status->lock();
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ((*shared)->state, TrackerState::Tracking);
}

TEST_F(TrackerStatusStep, APauseThatRanOutShowsTrackingWithoutLiveDetailsAndIsSaved) {
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  pause_until(*ctx, kStart + 1000);
  advance_ms(2000);
  const TrackerStatus status = publish_tracker_status(*ctx, clock());
  EXPECT_EQ(status.state, TrackerState::Tracking);
  EXPECT_EQ(status.focused_app, std::nullopt);
  EXPECT_EQ(status.session, std::nullopt);
  EXPECT_EQ(status.paused_until_ms, std::nullopt);
  publish_tracker_status(*ctx, clock());
  const auto writes = saved();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].second["paused"], true);
  EXPECT_EQ(writes[1].second.dump(),
            fmt::format(R"({{"paused":false,"until_ms":null,"changed_at_ms":{},"pending":true}})",
                        kStart + 2000));
}

TEST_F(TrackerStatusStep, TheFirstStepWritesBackAPauseEndedAtStartUp) {
  LocalSettings settings;
  settings.pause = StoredPause{true, std::nullopt, kStart - 49 * kH, false};
  auto ctx = context(settings);
  publish_tracker_status(*ctx, clock());
  const auto writes = saved();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first, "pause");
  EXPECT_EQ(writes[0].second.dump(),
            fmt::format(R"({{"paused":false,"until_ms":null,"changed_at_ms":{},"pending":true}})",
                        kStart));
}

TEST_F(TrackerStatusStep, CountsPendingRowsAndNamesTheFailuresOfTheLastPass) {
  log::ScopedCapture logs;
  claim("alice");
  auto ctx = context();
  handle_tracker_message(*ctx, set_owner("alice"));
  desktop.set_idle_seconds(std::nan(""));
  tracker_pass(*ctx);
  advance_ms(5000);
  tracker_pass(*ctx);  // the same failure: no second warning
  const std::string warning = "idle source: unavailable: CGEventSourceSecondsSinceLastEventType";
  auto count = [&] {
    int n = 0;
    for (const auto& m : logs->messages("uvy_desktop_lib::tracking")) n += m == warning ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count(), 1);
  TrackerStatus status = publish_tracker_status(*ctx, clock());
  EXPECT_EQ(status.source_errors,
            std::vector<std::string>{"idle: unavailable: CGEventSourceSecondsSinceLastEventType"});

  desktop.set_idle_seconds(0);
  advance_ms(5000);
  tracker_pass(*ctx);
  desktop.set_idle_seconds(-1);
  advance_ms(5000);
  tracker_pass(*ctx);  // gone and back: logged again
  EXPECT_EQ(count(), 2);

  auto [reply, ack] = runtime::oneshot<TrackerStopped>();
  handle_tracker_message(*ctx, tracker_msg::Shutdown{std::move(reply)});
  EXPECT_EQ(status.pending_events, 0u);
  EXPECT_EQ(publish_tracker_status(*ctx, clock()).pending_events, rows().size());
  EXPECT_GT(rows().size(), 0u);
}

TEST_F(TrackerStatusStep, WifiChangesAreHandedToTheFrontEndOnce) {
  claim("alice");
  LocalSettings settings;
  settings.places = {{{"0190a3a0-0000-7000-8000-000000000001", {"Office"}}}, true};
  auto ctx = context(settings);
  handle_tracker_message(*ctx, set_owner("alice"));
  tracker_pass(*ctx);
  advance_ms(30000);
  tracker_pass(*ctx);
  desktop.set_ssid("Cafe");
  advance_ms(30000);
  tracker_pass(*ctx);
  const auto emitted = events->payloads(kWifiChangedEvent);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].dump(), R"({"name":"Office","access":"granted","os":"mac"})");
  EXPECT_EQ(emitted[1]["name"], "Cafe");
}

}  // namespace
}  // namespace uvy::app
