#include "app/nudges/nudges.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/nudges/demo_notification.hpp"
#include "app/nudges/nudge_commands.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using sim::CenterCall;
using testing::kNudgeId;
using testing::kStartMs;
using testing::NotifyWorld;
using testing::sample_nudge;

std::vector<std::string> shown_ids(NudgeState& state) {
  std::vector<std::string> ids;
  for (const auto& [id, notification] : **state.shown.lock()) ids.push_back(id);
  return ids;
}

TEST(PresentNudge, ChecksStatusThenIdShapeThenExpiryBeforePosting) {
  struct Case {
    const char* what;
    std::string status = "sent";
    std::string id = kNudgeId;
    std::string expires_at = "2026-01-01T01:00:00.000Z";
    bool shown;
  };
  const Case cases[] = {
      {.what = "sent", .shown = true},
      {.what = "answered", .status = "answered", .shown = false},
      {.what = "capital status", .status = "Sent", .shown = false},
      {.what = "empty status", .status = "", .shown = false},
      {.what = "upper-case hex", .id = "0190A3B4-5C6D-7E8F-9A0B-1C2D3E4F5A6B", .shown = true},
      {.what = "hyphen moved", .id = "0190a3b4c-5c6d-7e8f-9a0b-1c2d3e4f5a6", .shown = false},
      {.what = "a g", .id = "0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a6g", .shown = false},
      {.what = "braces", .id = "{0190a3b4-5c6d-7e8f-9a0b-1c2d3e4f5a}", .shown = false},
      {.what = "no hyphens", .id = "0190a3b45c6d7e8f9a0b1c2d3e4f5a6b", .shown = false},
      {.what = "expires now", .expires_at = format_rfc3339_ms(kStartMs), .shown = false},
      {.what = "expired long ago", .expires_at = "2020-01-01T00:00:00Z", .shown = false},
      {.what = "a ms later", .expires_at = format_rfc3339_ms(kStartMs + 1), .shown = true},
      {.what = "offset form", .expires_at = "2026-01-01T00:30:00+00:15", .shown = true},
      {.what = "not a time", .expires_at = "never", .shown = true},
  };
  for (const auto& c : cases) {
    NotifyWorld world;
    auto state = world.nudges();
    NudgeDto nudge = sample_nudge(c.id);
    nudge.status = c.status;
    nudge.expires_at = c.expires_at;
    const auto answer = present_nudge(*state, nudge);
    ASSERT_TRUE(answer.has_value()) << c.what;
    EXPECT_EQ(*answer, c.shown) << c.what;
    EXPECT_EQ(world.center->count(CenterCall::AddRequest), c.shown ? 1u : 0u) << c.what;
    EXPECT_EQ(shown_ids(*state).size(), c.shown ? 1u : 0u) << c.what;
  }
}

// The countdown's categories route replies to the countdown: a nudge in one of them could never
// be answered.
TEST(PresentNudge, TheCountdownsRuleKeysAreRefusedWithALogLine) {
  const struct {
    std::string rule_key;
    bool shown;
  } cases[] = {
      {"UVY-countdown", false},      {"UVY_countdown", false}, {"UVY-countdown-late", false},
      {"UVY_countdown_late", false}, {"uvy-countdown", true},  {"UVY-countdowns", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule_key);
    NotifyWorld world;
    auto state = world.nudges();
    log::ScopedCapture logs;
    NudgeDto nudge = sample_nudge();
    nudge.rule_key = c.rule_key;
    EXPECT_EQ(present_nudge(*state, nudge), c.shown);
    EXPECT_EQ(world.center->count(CenterCall::AddRequest), c.shown ? 1u : 0u);
    EXPECT_EQ(shown_ids(*state).size(), c.shown ? 1u : 0u);
    const std::vector<std::string> logged =
        c.shown ? std::vector<std::string>{}
                : std::vector<std::string>{"nudge refused: its rule key " + c.rule_key +
                                           " is the countdown's"};
    EXPECT_EQ(logs->messages(kNudgesLogTarget), logged);
  }
}

TEST(PresentNudge, BuildsTheNotificationWithAtMostFiveValidButtons) {
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> kept;
  };
  const std::string max_id(32, 'z');
  const Case cases[] = {
      {{"a", "b", "c", "d", "e", "f", "g"}, {"a", "b", "c", "d", "e"}},
      {{"Yes", "", std::string(33, 'a'), "no-way", "ok", max_id, "x_1", "é", "9", "late"},
       {"ok", max_id, "x_1", "9", "late"}},
      {{"Yes"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    NudgeDto nudge = sample_nudge();
    nudge.actions.clear();
    for (const auto& id : c.ids) nudge.actions.push_back({id, "label " + id, id == "ok"});
    std::vector<LocalNotificationAction> expected;
    for (const auto& id : c.kept) expected.push_back({id, "label " + id, id == "ok"});
    EXPECT_EQ(nudge_notification(nudge).actions, expected);
  }

  NotifyWorld world;
  auto state = world.nudges();
  NudgeDto nudge = sample_nudge("0190A3B4-5C6D-7E8F-9A0B-1C2D3E4F5A6B");
  nudge.rule_key = "N-gap-Long";
  ASSERT_EQ(present_nudge(*state, nudge), true);
  const LocalNotification expected{
      kNudgeId,
      "N_gap_Long",
      nudge.title,
      nudge.body,
      {{"yes", "Yes", false}, {"other", "Other", true}},
  };
  EXPECT_EQ((**state->shown.lock()).at(kNudgeId).notification, expected);
  const auto request = world.center->delivered(kNudgeId);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->content.category_identifier, "N_gap_Long");
}

TEST(PresentNudge, TheSameIdTwiceKeepsOneEntryTheSecond) {
  NotifyWorld world;
  auto state = world.nudges();
  ASSERT_EQ(present_nudge(*state, sample_nudge()), true);
  NudgeDto again = sample_nudge();
  again.title = "Second";
  ASSERT_EQ(present_nudge(*state, again), true);
  EXPECT_EQ(shown_ids(*state), std::vector<std::string>{kNudgeId});
  EXPECT_EQ((**state->shown.lock()).at(kNudgeId).notification.title, "Second");
  ASSERT_EQ(world.center->delivered().size(), 1u);
  EXPECT_EQ(world.center->delivered()[0].content.title, "Second");
}

TEST(PresentNudge, FailsWithTheTextWhenOffAndKeepsNothing) {
  NotifyWorld world;
  auto state = world.nudges(false);
  const auto answer = present_nudge(*state, sample_nudge());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "unavailable: notifications need a bundle id");
  EXPECT_TRUE(shown_ids(*state).empty());
  EXPECT_EQ(nudge_show(*state, sample_nudge()),
            std::unexpected(std::string("notification_failed")));
  // A skipped nudge is an answer, not a failure.
  NudgeDto expired = sample_nudge();
  expired.expires_at = "2020-01-01T00:00:00Z";
  EXPECT_EQ(nudge_show(*state, expired), false);
}

TEST(PresentNudge, PoisonedShownMapStillAnswersShown) {
  NotifyWorld world;
  auto state = world.nudges();
  state->shown.poison_for_test();
  EXPECT_EQ(present_nudge(*state, sample_nudge()), true);
  EXPECT_EQ(world.center->delivered().size(), 1u);
  // Clearing leaves the map alone and still takes the notification away.
  clear_nudge(*state, kNudgeId);
  EXPECT_TRUE(world.center->delivered().empty());
}

TEST(ClearNudge, LowerCasesTheIdForTheMapAndTheCentre) {
  NotifyWorld world;
  auto state = world.nudges();
  ASSERT_EQ(present_nudge(*state, sample_nudge()), true);
  NudgeDto other = sample_nudge("0190a3b4-5c6d-7e8f-9a0b-000000000000");
  ASSERT_EQ(present_nudge(*state, other), true);
  nudge_clear(*state, "0190A3B4-5C6D-7E8F-9A0B-1C2D3E4F5A6B");
  EXPECT_EQ(shown_ids(*state), std::vector<std::string>{other.id});
  const auto calls = world.center->calls();
  EXPECT_EQ(calls.back().kind, CenterCall::RemovePending);
  EXPECT_EQ(calls.back().identifiers, std::vector<std::string>{kNudgeId});
  ASSERT_EQ(world.center->delivered().size(), 1u);

  // Off: the map entry still goes, and the centre is not touched.
  NotifyWorld off;
  auto off_state = off.nudges(false);
  (**off_state->shown.lock())["x"] = ShownNudge{};
  clear_nudge(*off_state, "X");
  EXPECT_TRUE(shown_ids(*off_state).empty());
  EXPECT_EQ(off.center->calls().size(), 0u);
}

TEST(TakeShownNudge, TakesByTheExactKey) {
  ShownNudges shown;
  shown["abc"] = ShownNudge{LocalNotification{"abc", "c", "t", "b", {}}, std::nullopt};
  EXPECT_FALSE(take_shown_nudge(shown, "ABC").has_value());
  const auto taken = take_shown_nudge(shown, "abc");
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->notification.category, "c");
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(take_shown_nudge(shown, "abc").has_value());
}

std::string live_nudge(const std::string& nudge_members) {
  return R"({"type":"nudge","nudge":{"id":")" + std::string(kNudgeId) +
         R"(","rule_key":"N-gap","title":"T","body":"B",)" + nudge_members + "}}";
}

TEST(OnLiveMessage, ShowsClearsAndWakesTheUploadLoopOnSettings) {
  runtime::Runtime rt;
  NotifyWorld world;
  auto state = world.nudges();
  runtime::WakeSignal wake;
  auto handler = live_message_handler(state, wake);
  auto woken = [&] { return *rt.block_on(wake.wait_for(*rt.sleeper(), 1ms)); };

  handler(live_nudge(
      R"("actions":[{"id":"yes","label":"Yes","opens_app":false}],"status":"sent","expires_at":"never")"));
  EXPECT_EQ(shown_ids(*state), std::vector<std::string>{kNudgeId});
  EXPECT_FALSE(woken());

  // Unreadable nudges are dropped whole.
  for (const char* members : {
           R"("actions":[],"status":"sent")",
           R"("actions":[{"id":"yes","label":"Yes"}],"status":"sent","expires_at":"never")",
       }) {
    handler(live_nudge(members));
  }
  EXPECT_EQ(world.center->count(CenterCall::AddRequest), 1u);

  handler(R"({"type":"nudge_cleared","nudge_id":"0190A3B4-5C6D-7E8F-9A0B-1C2D3E4F5A6B"})");
  EXPECT_TRUE(shown_ids(*state).empty());
  EXPECT_TRUE(world.center->delivered().empty());

  handler(R"({"type":"account_changed","what":"settings"})");
  EXPECT_EQ(world.center->calls().size(), 4u);  // no nudge work
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());
  for (const char* text :
       {R"({"type":"account_changed","what":"profile"})", R"({"type":"account_changed"})",
        R"({"type":"account_changed","what":1})",
        R"({"type":"timeline_changed","what":"settings"})", "", "[]"}) {
    handler(text);
    EXPECT_FALSE(woken()) << text;
  }
  // Several raises before the loop waits make one wake-up.
  handler(R"({"what":"settings","type":"account_changed","extra":[1]})");
  handler(R"({"type":"account_changed","what":"settings"})");
  EXPECT_TRUE(woken());
  EXPECT_FALSE(woken());
}

TEST(NotificationPermissionCommands, RunOnTheBlockingPoolAndAnswerTexts) {
  runtime::Runtime rt;
  NotifyWorld world;
  world.center->set_authorization_status(3);
  world.center->set_permission(false);
  auto state = world.nudges();
  EXPECT_EQ(*rt.block_on(notifications_permission(rt, state)), "provisional");
  EXPECT_EQ(*rt.block_on(notifications_request_permission(rt, state)), false);
  auto off = world.nudges(false);
  EXPECT_EQ(*rt.block_on(notifications_permission(rt, off)), "unavailable");
  EXPECT_EQ(*rt.block_on(notifications_request_permission(rt, off)), false);
}

TEST(DemoNotification, WaitsThreeSecondsAsksThenShowsTheSampleAndLogsBoth) {
  NotifyWorld world;
  auto state = world.nudges();
  log::ScopedCapture logs;
  std::thread demo(demo_notification_thread, state, world.sleeper);
  ASSERT_TRUE(world.sleeper->wait_armed(1));
  world.sleeper->advance(2999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(world.center->count(CenterCall::RequestAuthorization), 0u);
  world.sleeper->advance(1ms);
  demo.join();

  EXPECT_EQ(logs->messages(kAppLogTarget),
            (std::vector<std::string>{"test notification allowed: true",
                                      "test notification shown: true"}));
  const auto request = world.center->delivered(kDemoNudgeId);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->content.title, "UVY test notification");
  EXPECT_EQ(request->content.body, "Pick a button, close it, or click it. Nothing is sent.");
  EXPECT_EQ(request->content.category_identifier, "N_gap");
  EXPECT_EQ(world.center->categories(),
            (std::vector<os::NotificationCategory>{
                {"N_gap",
                 {{"yes", "Yes", 0}, {"other", "Other (speak)", 4}, {"ignore", "Ignore", 0}},
                 {},
                 1}}));
  EXPECT_EQ(shown_ids(*state), std::vector<std::string>{std::string(kDemoNudgeId)});
  EXPECT_EQ(demo_nudge(kStartMs).expires_at, "2026-01-01T01:00:00.000Z");
}

TEST(DemoNotification, GoesOnWithBothLinesFalseWhenNotificationsAreOff) {
  NotifyWorld world;
  auto state = world.nudges(false);
  log::ScopedCapture logs;
  std::thread demo(demo_notification_thread, state, world.sleeper);
  ASSERT_TRUE(world.sleeper->wait_armed(1));
  world.sleeper->advance(3s);
  demo.join();
  EXPECT_EQ(logs->messages(kAppLogTarget),
            (std::vector<std::string>{"test notification allowed: false",
                                      "test notification shown: false"}));
  EXPECT_TRUE(world.center->calls().empty());
}

}  // namespace
}  // namespace uvy::app
