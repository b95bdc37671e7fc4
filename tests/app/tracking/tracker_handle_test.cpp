#include "app/tracking/tracker_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/runtime/sleeper.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;

TEST(TrackerStop, ReturnsAtOnceWhenTheTrackerHasEnded) {
  runtime::VirtualSleeper sleeper;
  auto [tx, rx] = runtime::channel<TrackerMessage>();
  { auto gone = std::move(rx); }
  tracker_stop(tx, sleeper);  // would hang without an advance if it waited
  EXPECT_EQ(sleeper.armed(), 0u);
  EXPECT_EQ(tracker_resume(tx, sleeper), std::nullopt);
}

TEST(TrackerStop, GivesUpAfterTwoSecondsWhenTheTrackerIsSilent) {
  runtime::VirtualSleeper sleeper;
  auto [tx, rx] = runtime::channel<TrackerMessage>();
  std::atomic<bool> returned = false;
  std::thread stopper([&, tx = tx] {
    tracker_stop(tx, sleeper);
    returned = true;
  });
  ASSERT_TRUE(sleeper.wait_armed(1));
  sleeper.advance(1999ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(returned);
  sleeper.advance(1ms);
  stopper.join();
  EXPECT_TRUE(returned);
  auto message = rx.try_receive();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->index(), 12u);  // Shutdown
}

TEST(TrackerStop, ReturnsWhenTheTrackerAcknowledges) {
  runtime::VirtualSleeper sleeper;
  auto [tx, rx] = runtime::channel<TrackerMessage>();
  std::thread tracker([rx = std::move(rx)]() mutable {
    auto message = rx.wait_until(std::nullopt);
    std::get<tracker_msg::Shutdown>(*message).reply.send(TrackerStopped{});
  });
  tracker_stop(tx, sleeper);
  tracker.join();
}

TEST(TrackerResume, AnswersTheStatusOrNoneWhenTheReplyIsDroppedOrLate) {
  runtime::VirtualSleeper sleeper;
  auto [tx, rx] = runtime::channel<TrackerMessage>();
  std::thread tracker([&sleeper, rx = std::move(rx)]() mutable {
    auto first = rx.wait_until(std::nullopt);
    TrackerStatus status;
    status.state = TrackerState::Tracking;
    std::get<tracker_msg::Resume>(*first).reply.send(status);
    auto second = rx.wait_until(std::nullopt);
    { auto dropped = std::move(std::get<tracker_msg::Resume>(*second).reply); }
    auto third = rx.wait_until(std::nullopt);
    ASSERT_TRUE(sleeper.wait_armed(1));
    sleeper.advance(5s);
  });
  auto answered = tracker_resume(tx, sleeper);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->state, TrackerState::Tracking);
  EXPECT_EQ(tracker_resume(tx, sleeper), std::nullopt);  // dropped
  EXPECT_EQ(tracker_resume(tx, sleeper), std::nullopt);  // silent for 5 s
  tracker.join();
}

TEST(WakeTracker, SendsSampleNowAndIgnoresAnEndedTracker) {
  auto [tx, rx] = runtime::channel<TrackerMessage>();
  wake_tracker(tx);
  wake_tracker_once(tx);
  EXPECT_EQ(rx.try_receive()->index(), 0u);
  EXPECT_EQ(rx.try_receive()->index(), 0u);
  { auto gone = std::move(rx); }
  wake_tracker(tx);
}

TEST(TrackerStatusJson, WritesTheKeysInOrderWithNulls) {
  TrackerStatus status = initial_tracker_status(true);
  EXPECT_EQ(tracker_status_json(status).dump(),
            R"({"state":"disabled","paused_until_ms":null,"session":null,"focused_app":null,)"
            R"("accessibility_granted":true,"pending_events":0,"source_errors":[]})");
  status.state = TrackerState::Tracking;
  status.session = SessionState::Locked;
  status.focused_app = "Mail";
  status.pending_events = 3;
  status.source_errors = {"idle: unavailable: X"};
  EXPECT_EQ(
      tracker_status_json(status).dump(),
      R"({"state":"tracking","paused_until_ms":null,"session":"locked","focused_app":"Mail",)"
      R"("accessibility_granted":true,"pending_events":3,"source_errors":["idle: unavailable: X"]})");
  status = {};
  status.state = TrackerState::Paused;
  status.paused_until_ms = 1700000000000;
  EXPECT_EQ(tracker_status_json(status)["paused_until_ms"], 1700000000000);
  EXPECT_EQ(tracker_status_json(status)["state"], "paused");
}

}  // namespace
}  // namespace uvy::app
