#include "app/tracking/tracking_commands.hpp"

#include <gtest/gtest.h>

#include "app/tracking/tracker_thread.hpp"
#include "tests/app/tracking/tracker_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using tracker_testing::TrackerFixture;

class UtcZone final : public os::TimeZone {
 public:
  std::optional<std::int64_t> offset_seconds_at(std::int64_t) override { return 0; }
};

class TrackingCommands : public TrackerFixture {
 protected:
  void SetUp() override {
    TrackerFixture::SetUp();
    claim("alice");
    auto started = tracker_start(env(), outbox, upload_wake, {}, recording);
    ASSERT_TRUE(started.has_value());
    handle = std::move(*started);
    ASSERT_TRUE(
        tracker_ask_status(handle->sender, *sleeper, [](StatusReply reply) -> TrackerMessage {
          return tracker_msg::SetOwner{std::move(reply), "alice"};
        }));
  }
  void TearDown() override {
    if (handle) tracker_stop(handle->sender, *sleeper);
    TrackerFixture::TearDown();
  }
  void stop() { tracker_stop(handle->sender, *sleeper); }

  UtcZone zone;
  std::optional<TrackerHandle> handle;
};

TEST_F(TrackingCommands, PauseAndResumeAnswerTheTrackersStatus) {
  const auto paused =
      tracking_pause({60000, std::nullopt, false}, handle->sender, *sleeper, clock(), zone);
  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->state, TrackerState::Paused);
  EXPECT_EQ(paused->paused_until_ms, kStart + 60000);
  EXPECT_EQ(tracking_pause({0, std::nullopt, false}, handle->sender, *sleeper, clock(), zone),
            StatusAnswer(std::unexpected(kInvalidArgument)));
  const auto tomorrow =
      tracking_pause({std::nullopt, std::nullopt, true}, handle->sender, *sleeper, clock(), zone);
  ASSERT_TRUE(tomorrow.has_value());
  EXPECT_EQ(*tomorrow->paused_until_ms % kDayMs, 0);
  const auto resumed = tracking_resume(handle->sender, *sleeper);
  ASSERT_TRUE(resumed.has_value());
  EXPECT_EQ(resumed->state, TrackerState::Tracking);

  stop();
  EXPECT_EQ(tracking_resume(handle->sender, *sleeper),
            StatusAnswer(std::unexpected(kTrackerUnavailable)));
  EXPECT_EQ(tracking_pause({1000, std::nullopt, false}, handle->sender, *sleeper, clock(), zone),
            StatusAnswer(std::unexpected(kTrackerUnavailable)));
}

TEST_F(TrackingCommands, SettingsCommandsCleanAndHandOverTheirValues) {
  const auto lists = privacy_set(handle->sender, *sleeper,
                                 {"WWW.Example.COM.", "Slack.app", "slack"}, {"slack", "Notes"});
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(lists->excluded, (std::vector<std::string>{"example.com", "slack.app", "slack"}));
  EXPECT_EQ(lists->private_, std::vector<std::string>{"notes"});

  keywords_set(handle->sender, {"", "  x  "});
  places_set(handle->sender,
             {{"0190A3A0-0000-7000-8000-000000000001", {" Office ", "", "Office"}},
              {"not-a-uuid", {"Home"}}},
             true);
  // A message with a reply comes after the two without one.
  ASSERT_TRUE(tracking_resume(handle->sender, *sleeper).has_value());
  std::map<std::string, std::string> writes;
  for (const auto& [key, value] : saved()) writes[key] = value.dump();
  EXPECT_EQ(writes["privacy"],
            R"({"excluded":["example.com","slack.app","slack"],"private":["notes"]})");
  EXPECT_EQ(writes["keywords"], R"(["","  x  "])");
  EXPECT_EQ(
      writes["places"],
      R"({"places":[{"id":"0190a3a0-0000-7000-8000-000000000001","wifi_names":["Office"]}],"on":true})");

  stop();
  EXPECT_EQ(privacy_set(handle->sender, *sleeper, {}, {}),
            (std::expected<PrivacyLists, std::string_view>(std::unexpected(kTrackerUnavailable))));
  places_set(handle->sender, {}, false);  // ignored
  keywords_set(handle->sender, {});
}

}  // namespace
}  // namespace uvy::app
