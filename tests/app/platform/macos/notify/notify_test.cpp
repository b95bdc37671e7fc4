#include "app/platform/macos/notify/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/runtime/log.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using sim::AnswerTiming;
using sim::CenterCall;
using testing::NotifyWorld;

// Replies as the handler received them, from the centre's thread.
struct ReplyLog {
  std::mutex mutex;
  std::vector<NotificationReply> replies;

  ReplyHandler handler() {
    return [this](NotificationReply reply) {
      std::lock_guard lock(mutex);
      replies.push_back(std::move(reply));
    };
  }
  std::vector<NotificationReply> taken() {
    std::lock_guard lock(mutex);
    return replies;
  }
};

LocalNotification notification(std::string id, std::string category,
                               std::vector<LocalNotificationAction> actions) {
  std::string title = "Title " + id;
  return {std::move(id), std::move(category), std::move(title), "Body", std::move(actions)};
}

TEST(NotificationBridge, WithoutBundleIdTouchesNothingAndAnswersAtOnce) {
  NotifyWorld world;
  world.center->set_bundle_identifier(std::nullopt);
  log::ScopedCapture logs;
  ReplyLog replies;
  EXPECT_FALSE(setup_notifications(*world.bridge, replies.handler()));
  EXPECT_FALSE(world.center->has_delegate());
  EXPECT_EQ(world.bridge->replies().handler.get(), nullptr);
  ASSERT_EQ(logs->records().size(), 1u);
  EXPECT_EQ(logs->records()[0].level, log::Level::Warn);
  EXPECT_EQ(logs->records()[0].target, kNotifyLogTarget);
  EXPECT_NE(logs->records()[0].message.find("notifications are off"), std::string::npos);

  const auto posted = post_notification(*world.bridge, false, notification("n1", "c", {}));
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(to_string(posted.error()), "unavailable: notifications need a bundle id");
  EXPECT_TRUE(remove_notifications(*world.bridge, false, "n1").has_value());
  // None of these may wait: the virtual clock never moves here.
  EXPECT_FALSE(request_notification_permission(*world.bridge, false));
  EXPECT_EQ(read_notification_permission(*world.bridge, false),
            NotificationPermission::Unavailable);
  EXPECT_EQ(world.center->calls().size(), 1u);
  EXPECT_EQ(world.center->count(CenterCall::BundleIdentifier), 1u);
}

TEST(NotificationBridge, CategoryRegistryGrowsAndIsHandedOverWholeOnEveryPost) {
  NotifyWorld world;
  NotificationBridge& bridge = *world.bridge;
  ASSERT_TRUE(post_notification(
      bridge, true,
      notification("n1", "N_gap", {{"yes", "Yes", false}, {"other", "Other", true}})));
  ASSERT_TRUE(post_notification(bridge, true, notification("n2", "N_gap", {{"no", "No", false}})));
  ASSERT_TRUE(post_notification(bridge, true, notification("c1", "UVY_countdown", {})));
  ASSERT_TRUE(post_notification(bridge, true, notification("a1", "A_rule", {{"ok", "OK", true}})));

  const auto sets = world.center->category_sets();
  ASSERT_EQ(sets.size(), 4u);
  using Category = os::NotificationCategory;
  EXPECT_EQ(sets[0], (std::vector<Category>{
                         {"N_gap", {{"yes", "Yes", 0}, {"other", "Other", 4}}, {}, 1},
                     }));
  EXPECT_EQ(sets[1], (std::vector<Category>{{"N_gap", {{"no", "No", 0}}, {}, 1}}));
  // Byte order of the identifiers; the latest buttons of each category.
  EXPECT_EQ(sets[3], (std::vector<Category>{
                         {"A_rule", {{"ok", "OK", 4}}, {}, 1},
                         {"N_gap", {{"no", "No", 0}}, {}, 1},
                         {"UVY_countdown", {}, {}, 1},
                     }));

  const auto added = world.center->added();
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(added[2], (os::NotificationRequest{"c1", {"Title c1", "Body", "UVY_countdown", true}}));
  // Categories are set before the request goes in.
  const auto calls = world.center->calls();
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0].kind, CenterCall::SetCategories);
  EXPECT_EQ(calls[1].kind, CenterCall::AddRequest);
}

TEST(NotificationBridge, PoisonedRegistryStillPostsWithTheCategoriesTheCentreHas) {
  NotifyWorld world;
  world.bridge->categories().poison_for_test();
  ASSERT_TRUE(post_notification(*world.bridge, true, notification("n1", "N_gap", {})));
  EXPECT_EQ(world.center->count(CenterCall::SetCategories), 0u);
  EXPECT_EQ(world.center->delivered().size(), 1u);
}

TEST(NotificationBridge, RemovalTakesTheDeliveredNotificationAndThePendingRequest) {
  NotifyWorld world;
  ASSERT_TRUE(post_notification(*world.bridge, true, notification("n1", "c", {})));
  ASSERT_TRUE(remove_notifications(*world.bridge, true, "n1"));
  const auto calls = world.center->calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].kind, CenterCall::RemoveDelivered);
  EXPECT_EQ(calls[2].identifiers, std::vector<std::string>{"n1"});
  EXPECT_EQ(calls[3].kind, CenterCall::RemovePending);
  EXPECT_EQ(calls[3].identifiers, std::vector<std::string>{"n1"});
  EXPECT_TRUE(world.center->delivered().empty());
}

TEST(NotificationBridge, DelegateTurnsResponsesIntoRepliesStampedWhenHeard) {
  NotifyWorld world;
  ReplyLog replies;
  ASSERT_TRUE(setup_notifications(*world.bridge, replies.handler()));
  for (const char* id : {"n1", "n2", "n3"}) {
    ASSERT_TRUE(post_notification(*world.bridge, true, notification(id, "N_gap", {})));
  }
  world.sleeper->advance(1500ms);
  ASSERT_TRUE(world.center->click("n1"));
  ASSERT_TRUE(world.center->wait_idle());
  world.sleeper->advance(10ms);
  ASSERT_TRUE(world.center->dismiss("n2"));
  ASSERT_TRUE(world.center->press("n3", "yes"));
  EXPECT_FALSE(world.center->press("n3", "yes"));  // no longer on screen
  world.center->respond({"other", "0190-old-run", "N_other"});
  ASSERT_TRUE(world.center->wait_idle());

  const std::int64_t t = testing::kStartMs + 1500;
  EXPECT_EQ(replies.taken(), (std::vector<NotificationReply>{
                                 {"n1", ReplyAction::clicked(), t, "N_gap"},
                                 {"n2", ReplyAction::dismissed(), t + 10, "N_gap"},
                                 {"n3", ReplyAction::pressed("yes"), t + 10, "N_gap"},
                                 {"0190-old-run", ReplyAction::pressed("other"), t + 10, "N_other"},
                             }));
  EXPECT_EQ(world.center->completed_responses(), 4u);
}

TEST(NotificationBridge, TheFirstHandlerStaysAndNotificationsShowWhileInFront) {
  NotifyWorld world;
  ReplyLog first;
  ReplyLog second;
  ASSERT_TRUE(setup_notifications(*world.bridge, first.handler()));
  ASSERT_TRUE(setup_notifications(*world.bridge, second.handler()));
  world.center->set_frontmost(true);
  ASSERT_TRUE(post_notification(*world.bridge, true, notification("n1", "c", {})));
  ASSERT_TRUE(world.center->click("n1"));
  ASSERT_TRUE(world.center->wait_idle());
  EXPECT_EQ(first.taken().size(), 1u);
  EXPECT_TRUE(second.taken().empty());
  EXPECT_EQ(world.center->presentations(), std::vector<std::uint64_t>{26});
}

// Runs a blocking permission call on a thread of its own, as the blocking pool would.
template <class T>
class Blocking {
 public:
  template <class F>
  explicit Blocking(F f)
      : thread_([this, f] {
          result_ = f();
          done_ = true;
        }) {}
  ~Blocking() {
    if (thread_.joinable()) thread_.join();
  }
  bool done() const { return done_; }
  T join() {
    thread_.join();
    return *result_;
  }

 private:
  std::optional<T> result_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

TEST(NotificationPermissionRequest, GivesUpSixtySecondsAfterTheRequest) {
  NotifyWorld world;
  world.center->set_permission(true, AnswerTiming::Held);
  Blocking<bool> request([&] { return request_notification_permission(*world.bridge, true); });
  ASSERT_TRUE(world.sleeper->wait_armed(1));
  world.sleeper->advance(59999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(request.done());
  world.sleeper->advance(1ms);
  EXPECT_FALSE(request.join());
  ASSERT_EQ(world.center->count(CenterCall::RequestAuthorization), 1u);
  EXPECT_EQ(world.center->calls().back().options, 6u);

  // The prompt answered late changes only what the settings report.
  world.center->release_permission_requests(true);
  ASSERT_TRUE(world.center->wait_idle());
  EXPECT_EQ(read_notification_permission(*world.bridge, true), NotificationPermission::Authorized);
}

TEST(NotificationPermissionRequest, AnswersWhatTheUserChose) {
  for (const bool granted : {true, false}) {
    NotifyWorld world;
    world.center->set_permission(granted);
    EXPECT_EQ(request_notification_permission(*world.bridge, true), granted);
  }
}

TEST(NotificationPermissionSettings, NamesStatusesAndGivesUpAfterFiveSeconds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "not_determined"}, {1, "denied"},      {2, "authorized"},
      {3, "provisional"},    {4, "unavailable"}, {-1, "unavailable"},
  };
  for (const auto& [status, text] : cases) {
    NotifyWorld world;
    world.center->set_authorization_status(status);
    EXPECT_EQ(permission_text(read_notification_permission(*world.bridge, true)), text) << status;
  }

  NotifyWorld world;
  world.center->set_authorization_status(2, AnswerTiming::Held);
  Blocking<NotificationPermission> read(
      [&] { return read_notification_permission(*world.bridge, true); });
  ASSERT_TRUE(world.sleeper->wait_armed(1));
  world.sleeper->advance(4999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(read.done());
  world.sleeper->advance(1ms);
  EXPECT_EQ(read.join(), NotificationPermission::Unavailable);
  EXPECT_EQ(world.center->held_settings_queries(), 1u);
}

}  // namespace
}  // namespace uvy::app
