#include "app/lib/replies.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/api/app_api_client.hpp"
#include "app/nudges/demo_notification.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"
#include "tests/app/nudges/shell_recorder.hpp"
#include "tools/dev-service/default_handlers.hpp"
#include "tools/dev-service/dev_service.hpp"
#include "tools/dev-service/nudges.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using sim::CenterCall;
using testing::kNudgeId;
using testing::kStartMs;
using testing::NotifyWorld;
using testing::sample_nudge;
using testing::ShellRecorder;
using Strings = std::vector<std::string>;

// Hands out one token (none when it is empty); a refresh swaps in `refreshed` (when there is one)
// and says whether a usable session is left.
class SwitchingTokenSource final : public host::SessionTokenSource {
 public:
  SwitchingTokenSource(std::string token, std::optional<std::string> refreshed)
      : token_(std::move(token)), refreshed_(std::move(refreshed)) {}

  boost::asio::awaitable<std::optional<host::AccessGrant>> fresh_access_token() override {
    std::lock_guard lock(mutex_);
    if (token_.empty()) co_return std::nullopt;
    co_return host::AccessGrant{token_, "usr", 1};
  }
  boost::asio::awaitable<bool> refresh_rejected_token(std::string token) override {
    std::lock_guard lock(mutex_);
    rejected_.push_back(std::move(token));
    if (!refreshed_) co_return false;
    token_ = *refreshed_;
    co_return true;
  }
  Strings rejected() {
    std::lock_guard lock(mutex_);
    return rejected_;
  }

 private:
  std::mutex mutex_;
  std::string token_;
  std::optional<std::string> refreshed_;
  Strings rejected_;
};

// The whole road of a reply: nudges posted on the simulated centre, the user's answer coming
// back on its thread, the answer reaching the dev service.
class ReplyRouting : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = dev::DevService::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    service_ = std::move(*started);
    answers_ = dev::install_nudge_handlers(*service_);
    session_ = service_->auth().sign_in("ann@example.com");
    use_tokens(session_.access_token, std::nullopt);
  }

  void use_tokens(std::string token, std::optional<std::string> refreshed,
                  std::optional<std::string> base_url = std::nullopt) {
    tokens_ = std::make_shared<SwitchingTokenSource>(std::move(token), std::move(refreshed));
    auto api = AppApiClient::create({.base_url = base_url.value_or(service_->base_url()),
                                     .app_version = "3.1.0",
                                     .token_source = tokens_});
    ASSERT_TRUE(api.has_value());
    nudges_ = std::make_shared<NudgeState>(NudgeStateOptions{
        .app = shell_->hooks(),
        .api = *api,
        .notify = world_.bridge,
        .notifications_on = true,
        .clock = world_.clock,
        .runtime = &runtime_,
        .signed_in_user = [this] { return **signed_in_->lock(); },
    });
    **targets_.nudges->lock() = nudges_;
  }

  // The reply handler reaches the nudges through the cells and the nudges hold the centre that
  // holds the handler: a cycle meant to last the process, which a test ends by hand.
  void TearDown() override {
    **targets_.nudges->lock() = nullptr;
    **targets_.countdown->lock() = nullptr;
  }

  void set_up_replies() {
    ASSERT_TRUE(setup_notifications(*world_.bridge, reply_handler(targets_)));
  }

  void show(const NudgeDto& nudge) { ASSERT_EQ(present_nudge(*nudges_, nudge), true); }

  // Waits for the centre's thread, then for `count` requests, then a little more so that a
  // request that should not come would have come.
  std::vector<dev::RecordedRequest> requests(std::size_t count) {
    EXPECT_TRUE(world_.center->wait_idle());
    if (count > 0) {
      EXPECT_TRUE(service_->wait_for_requests(count, 5s));
    }
    std::this_thread::sleep_for(50ms);
    return service_->requests();
  }

  bool wait_for_log(log::ScopedCapture& logs, const std::string& message) {
    for (int i = 0; i < 200; ++i) {
      if (logs->contains(message)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  runtime::Runtime runtime_;
  std::unique_ptr<dev::DevService> service_;
  std::shared_ptr<dev::DevNudges> answers_;
  dev::DevSession session_;
  NotifyWorld world_;
  std::shared_ptr<ShellRecorder> shell_ = std::make_shared<ShellRecorder>();
  std::shared_ptr<SwitchingTokenSource> tokens_;
  // The account signed in when a nudge is shown; the tokens are always "usr"'s.
  std::shared_ptr<runtime::Guarded<std::optional<std::string>>> signed_in_ =
      std::make_shared<runtime::Guarded<std::optional<std::string>>>(std::string("usr"));
  std::shared_ptr<NudgeState> nudges_;
  ReplyTargets targets_;
};

TEST_F(ReplyRouting, ClickPostsNothingAndBringsTheMainWindowWithANullAction) {
  set_up_replies();
  show(sample_nudge());
  world_.sleeper->advance(2500ms);
  ASSERT_TRUE(world_.center->click(kNudgeId));
  EXPECT_TRUE(requests(0).empty());
  EXPECT_EQ(shell_->taken(), (Strings{"main", std::string(R"(emit nudge://action {"nudge_id":")") +
                                                  kNudgeId + R"(","action":null})"}));
  EXPECT_TRUE((*nudges_->shown.lock())->empty());
}

TEST_F(ReplyRouting, DismissalAndButtonsPostTheirAnswersAndOpenWhatTheButtonSays) {
  set_up_replies();
  const std::string other_id = "0190a3b4-5c6d-7e8f-9a0b-000000000002";
  const std::string go_id = "0190a3b4-5c6d-7e8f-9a0b-000000000003";
  NudgeDto dismissed = sample_nudge();
  dismissed.rule_key = "N-one";
  NudgeDto other = sample_nudge(other_id);
  other.rule_key = "N-two";
  NudgeDto go = sample_nudge(go_id);
  go.rule_key = "N-three";
  go.actions = {{"go", "Go", true}, {"yes", "Yes", false}};
  const std::string switched_id = "0190a3b4-5c6d-7e8f-9a0b-000000000004";
  NudgeDto switched = sample_nudge(switched_id);
  switched.rule_key = "N-four";
  switched.actions = {{"switched", "Switched", true}};
  // A button that does not open the app: answered, nothing shown.
  const std::string quiet_id = "0190a3b4-5c6d-7e8f-9a0b-000000000005";
  NudgeDto quiet = sample_nudge(quiet_id);
  quiet.rule_key = "N-five";
  for (const auto& n : {dismissed, other, go, switched, quiet}) show(n);

  world_.sleeper->advance(1500ms);
  ASSERT_TRUE(world_.center->dismiss(kNudgeId));
  ASSERT_TRUE(world_.center->wait_idle());
  world_.sleeper->advance(1ms);
  ASSERT_TRUE(world_.center->press(other_id, "other"));
  ASSERT_TRUE(world_.center->press(go_id, "go"));
  ASSERT_TRUE(world_.center->press(switched_id, "switched"));
  ASSERT_TRUE(world_.center->press(quiet_id, "yes"));
  const auto sent = requests(5);
  ASSERT_EQ(sent.size(), 5u);

  std::vector<std::pair<std::string, std::string>> bodies;
  for (const auto& r : sent) bodies.emplace_back(r.path, r.body);
  std::ranges::sort(bodies);
  EXPECT_EQ(bodies, (std::vector<std::pair<std::string, std::string>>{
                        {"/v1/nudges/" + other_id + "/answer",
                         R"({"action":"other","tapped_at":"2026-01-01T00:00:01.501Z"})"},
                        {"/v1/nudges/" + go_id + "/answer",
                         R"({"action":"go","tapped_at":"2026-01-01T00:00:01.501Z"})"},
                        {"/v1/nudges/" + switched_id + "/answer",
                         R"({"action":"switched","tapped_at":"2026-01-01T00:00:01.501Z"})"},
                        {"/v1/nudges/" + quiet_id + "/answer",
                         R"({"action":"yes","tapped_at":"2026-01-01T00:00:01.501Z"})"},
                        {std::string("/v1/nudges/") + kNudgeId + "/dismiss",
                         R"({"at":"2026-01-01T00:00:01.500Z"})"},
                    }));
  for (const auto& r : sent) {
    EXPECT_EQ(r.bearer_token(), session_.access_token);
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
  EXPECT_EQ(answers_->received().size(), 5u);
  EXPECT_EQ(
      shell_->taken(),
      (Strings{
          "quick-log", R"(emit nudge://action {"nudge_id":")" + other_id + R"(","action":"other"})",
          "main", R"(emit nudge://action {"nudge_id":")" + go_id + R"(","action":"go"})",
          "quick-log",
          R"(emit nudge://action {"nudge_id":")" + switched_id + R"(","action":"switched"})"}));
}

TEST_F(ReplyRouting, AnswerAfterARestartIsPostedButOpensNothing) {
  set_up_replies();
  world_.center->respond({"other", kNudgeId, "N_gap"});
  const auto sent = requests(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, std::string("/v1/nudges/") + kNudgeId + "/answer");
  EXPECT_TRUE(shell_->taken().empty());
}

// Signed out and in as another account while the nudge stayed on screen: the answer belongs to
// the account it was shown to, and is not sent under the new one.
TEST_F(ReplyRouting, AnAnswerUnderAnotherAccountThanTheNudgeWasShownToIsNotSent) {
  set_up_replies();
  log::ScopedCapture logs;
  const std::string same_id = "0190a3b4-5c6d-7e8f-9a0b-000000000004";
  const struct {
    std::optional<std::string> shown_to;
    std::string id;
    bool sent;
  } cases[] = {
      {"usr_before", kNudgeId, false},
      {std::nullopt, "0190a3b4-5c6d-7e8f-9a0b-000000000005", false},
      {"usr", same_id, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown_to.value_or("nobody"));
    **signed_in_->lock() = c.shown_to;
    show(sample_nudge(c.id));
    **signed_in_->lock() = "usr";
    ASSERT_TRUE(world_.center->press(c.id, "yes"));
    const auto sent = requests(c.sent ? 1 : 0);
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      EXPECT_TRUE(wait_for_log(logs, "nudge answer not sent (signed out)"));
    }
    service_->clear_requests();
  }
  EXPECT_EQ(logs->messages(kNudgesLogTarget), (Strings(2, "nudge answer not sent (signed out)")));
}

TEST_F(ReplyRouting, IdsThatAreNotUuidsAndButtonsThatAreNotIdsPostNothing) {
  set_up_replies();
  world_.center->respond({"yes", "nudge-7", "N_gap"});
  world_.center->respond({std::string(os::kDefaultActionIdentifier), "nudge-7", "N_gap"});
  world_.center->respond({"Yes", kNudgeId, "N_gap"});
  EXPECT_TRUE(requests(0).empty());
  EXPECT_EQ(shell_->taken(),
            (Strings{"main", R"(emit nudge://action {"nudge_id":"nudge-7","action":null})"}));
}

TEST_F(ReplyRouting, TheDemoNudgeOnlyLogsAndItsClickShowsTheMainWindow) {
  set_up_replies();
  log::ScopedCapture logs;
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(present_nudge(*nudges_, demo_nudge(kStartMs)), true);
    const std::string id(kDemoNudgeId);
    ASSERT_TRUE(round == 0   ? world_.center->press(id, "other")
                : round == 1 ? world_.center->dismiss(id)
                             : world_.center->click(id));
    ASSERT_TRUE(world_.center->wait_idle());
  }
  EXPECT_TRUE(requests(0).empty());
  EXPECT_EQ(logs->messages(kNudgesLogTarget),
            (Strings{"test notification: button other", "test notification: dismissed",
                     "test notification: clicked"}));
  EXPECT_EQ(shell_->taken(), Strings{"main"});
}

TEST_F(ReplyRouting, A401IsAnsweredByOneRefreshAndOneResend) {
  use_tokens("stale-token", session_.access_token);
  set_up_replies();
  world_.center->respond({std::string(os::kDismissActionIdentifier), kNudgeId, "N_gap"});
  const auto sent = requests(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bearer_token(), "stale-token");
  EXPECT_EQ(sent[1].bearer_token(), session_.access_token);
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(tokens_->rejected(), Strings{"stale-token"});
  EXPECT_EQ(answers_->received().size(), 1u);
}

TEST_F(ReplyRouting, RefusalsAndFailedRefreshesAreLogged) {
  struct Case {
    std::string token;
    std::optional<std::string> refreshed;
    std::optional<std::string> base_url;
    std::size_t requests;
    std::string line;
  };
  const Case cases[] = {
      {"stale-token", std::nullopt, std::nullopt, 1,
       "nudge answer not sent (session refresh failed)"},
      {"stale-token", "still-stale", std::nullopt, 2, "nudge answer refused (401)"},
      {"", std::nullopt, std::nullopt, 0, "nudge answer not sent (signed out)"},
      // Nothing listens on port 1.
      {"stale-token", std::nullopt, "http://127.0.0.1:1/", 0,
       "nudge answer not sent (network error)"},
  };
  for (const auto& c : cases) {
    service_->clear_requests();
    use_tokens(c.token, c.refreshed, c.base_url);
    log::ScopedCapture logs;
    route_notification_reply(targets_, {kNudgeId, ReplyAction::pressed("yes"), kStartMs, "N_gap"});
    EXPECT_TRUE(wait_for_log(logs, c.line)) << c.line;
    EXPECT_EQ(requests(c.requests).size(), c.requests);
    EXPECT_EQ(logs->messages(kNudgesLogTarget), Strings{c.line});
  }
  service_->enqueue("POST", std::string("/v1/nudges/") + kNudgeId + "/answer",
                    dev::Answer::error(409, "gone", "The nudge is gone."));
  use_tokens(session_.access_token, std::nullopt);
  log::ScopedCapture logs;
  route_notification_reply(targets_, {kNudgeId, ReplyAction::pressed("yes"), kStartMs, "N_gap"});
  EXPECT_TRUE(wait_for_log(logs, "nudge answer refused (409)"));
}

TEST_F(ReplyRouting, AButtonTheTakenNudgeNeverOfferedIsLoggedAndNotPosted) {
  set_up_replies();
  // Two nudges of one rule: the category now shows the second one's buttons on both.
  const std::string second_id = "0190a3b4-5c6d-7e8f-9a0b-000000000009";
  NudgeDto first = sample_nudge();
  NudgeDto second = sample_nudge(second_id);
  second.actions = {{"later", "Later", true}};
  show(first);
  show(second);
  log::ScopedCapture logs;
  ASSERT_TRUE(world_.center->press(kNudgeId, "later"));
  EXPECT_TRUE(requests(0).empty());
  EXPECT_TRUE(shell_->taken().empty());
  EXPECT_EQ(logs->messages(kNudgesLogTarget),
            Strings{"nudge answer not sent (the nudge didn't offer that button)"});
  // Its own button is still answered.
  ASSERT_TRUE(world_.center->press(second_id, "later"));
  EXPECT_EQ(requests(1).size(), 1u);
}

// The countdown notification on screen, as a tick leaves it.
class CountdownReplies : public ReplyRouting {
 protected:
  void SetUp() override {
    ReplyRouting::SetUp();
    countdown_ = std::make_shared<CountdownState>(shell_->hooks(), nudges_, world_.clock);
    **targets_.countdown->lock() = countdown_;
    set_up_replies();
  }

  void show_countdown(std::int64_t late_by) {
    countdown_set(countdown_, CountdownIn{"block-key", "0190A3B4-5C6D-7E8F-9A0B-00000000000C", 0,
                                          kStartMs - late_by, "left", "t", "b", "lt", "lb", "Done",
                                          "More", "Keep"});
    shell_->taken();
  }

  std::shared_ptr<CountdownState> countdown_;
};

constexpr const char* kCountdownId = "0190a3b4-5c6d-7e8f-9a0b-00000000000c";

TEST_F(CountdownReplies, AnswersGoToTheMainWindowAndNeverToTheService) {
  show_countdown(0);
  world_.sleeper->advance(4s);
  // The id as the centre reports it may differ in case.
  world_.center->respond({std::string(os::kDefaultActionIdentifier),
                          "0190A3B4-5C6D-7E8F-9A0B-00000000000C", "UVY_countdown"});
  ASSERT_TRUE(world_.center->wait_idle());
  EXPECT_EQ(world_.center->count(CenterCall::RemoveDelivered), 0u);
  EXPECT_EQ(shell_->taken(),
            (Strings{"main", R"(emit_to main countdown://answer {"key":"block-key","answer":null,)"
                             R"("late":false,"shown_at":1767225600000,"at":1767225604000})"}));

  ASSERT_TRUE(world_.center->press(kCountdownId, "more"));
  ASSERT_TRUE(world_.center->wait_idle());
  EXPECT_EQ(shell_->taken(),
            Strings{R"(emit_to main countdown://answer {"key":"block-key","answer":"more",)"
                    R"("late":false,"shown_at":1767225600000,"at":1767225604000})"});
  world_.center->respond({"keep", kCountdownId, "UVY_countdown"});
  ASSERT_TRUE(world_.center->wait_idle());
  EXPECT_EQ(shell_->taken(),
            Strings{R"(emit_to main countdown://answer {"key":"block-key","answer":"keep",)"
                    R"("late":false,"shown_at":1767225600000,"at":1767225604000})"});
  world_.center->respond(
      {std::string(os::kDismissActionIdentifier), kCountdownId, "UVY_countdown"});
  world_.center->respond({"snooze", kCountdownId, "UVY_countdown"});
  EXPECT_TRUE(requests(0).empty());
  EXPECT_TRUE(shell_->taken().empty());
  EXPECT_EQ(world_.center->count(CenterCall::RemoveDelivered), 4u);
  // Answering never forgets the shown countdown.
  EXPECT_TRUE((*countdown_->lock.lock())->shown.has_value());
}

TEST_F(CountdownReplies, LateFlagAndShownTimeComeFromTheShownCountdown) {
  show_countdown(300000);
  world_.sleeper->advance(1s);
  world_.center->respond({"done", kCountdownId, "UVY_countdown_late"});
  ASSERT_TRUE(world_.center->wait_idle());
  EXPECT_EQ(shell_->taken(),
            Strings{R"(emit_to main countdown://answer {"key":"block-key","answer":"done",)"
                    R"("late":true,"shown_at":1767225600000,"at":1767225601000})"});
}

TEST_F(CountdownReplies, AStaleCountdownNotificationNeverReachesTheNudgeEndpoints) {
  show_countdown(0);
  countdown_set(countdown_, std::nullopt);
  shell_->taken();
  // UUID-shaped ids, so that nudge routing would post them.
  world_.center->respond({"done", kCountdownId, "UVY_countdown"});
  world_.center->respond(
      {std::string(os::kDismissActionIdentifier), kCountdownId, "UVY_countdown_late"});
  ASSERT_TRUE(world_.center->wait_idle());
  countdown_->lock.poison_for_test();
  world_.center->respond({"keep", kCountdownId, "UVY_countdown"});
  world_.center->respond({"keep", kNudgeId, "UVY_countdown"});
  EXPECT_TRUE(requests(0).empty());
  EXPECT_TRUE(shell_->taken().empty());
  // A nudge's reply still goes to the service while the countdown's lock is poisoned.
  world_.center->respond({"yes", kNudgeId, "N_gap"});
  EXPECT_EQ(requests(1).size(), 1u);
}

}  // namespace
}  // namespace uvy::app
