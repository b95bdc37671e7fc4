#include "app/countdown/countdown.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "platform/runtime/log.hpp"
#include "tests/app/nudges/nudge_fixture.hpp"
#include "tests/app/nudges/shell_recorder.hpp"

namespace uvy::app {
namespace {

using namespace std::chrono_literals;
using sim::CenterCall;
using testing::kStartMs;
using testing::NotifyWorld;
using testing::ShellRecorder;
using Strings = std::vector<std::string>;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

CountdownIn countdown(std::string key, std::int64_t target, std::string shows = "left",
                      std::int64_t since = 0) {
  return CountdownIn{
      .key = std::move(key),
      .block_id = "Block-A1",
      .since = since,
      .target = target,
      .shows = std::move(shows),
      .title = "Time's up",
      .body = "The block is over.",
      .late_title = "Running late",
      .late_body = "The block ended a while ago.",
      .done = "Done",
      .more = "5 more",
      .keep_going = "Keep going",
  };
}

TEST(CountdownText, ReadsAtTheThresholdsInBothForms) {
  constexpr std::int64_t t = 1000000000;
  struct Case {
    std::optional<CountdownIn> countdown;
    std::int64_t now;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::nullopt, t, std::nullopt},
      {countdown("k", t), t - 1, "0:01 left"},
      {countdown("k", t), t - 5000, "0:05 left"},
      {countdown("k", t), t - 3599000, "59:59 left"},
      {countdown("k", t), t - 3599001, "1:00:00 left"},
      {countdown("k", t), t - 3600000, "1:00:00 left"},
      {countdown("k", t), t - 3600001, "1:00:01 left"},
      {countdown("k", t), t, "+0:00 over"},
      {countdown("k", t), t + 59999, "+0:59 over"},
      {countdown("k", t), t + 3599999, "+59:59 over"},
      {countdown("k", t), t + 3600000, "+1:00:00 over"},
      {countdown("k", t, "so_far", t), t - 1, "0:00 so far"},
      {countdown("k", t, "so_far", t), t + 61000, "1:01 so far"},
      {countdown("k", t, "so_far", t), t + 3599999, "59:59 so far"},
      {countdown("k", t, "so_far", t), t + 3600000, "1:00:00 so far"},
      {countdown("k", t, "so_far", t), t + 90061000, "25:01:01 so far"},
      {countdown("k", t, "So_far", t), t - 1, "0:01 left"},
      // Any i64 the front end sends: the differences saturate instead of wrapping.
      {countdown("k", t, "so_far", kMin), t, "2562047788015:12:55 so far"},
      {countdown("k", t, "so_far", kMax), t, "0:00 so far"},
      {countdown("k", kMin), 0, "+2562047788015:12:55 over"},
      {countdown("k", kMin), kMax, "+2562047788015:12:55 over"},
      {countdown("k", kMax), 0, "2562047788015:12:55 left"},
      {countdown("k", kMax), kMin, "2562047788015:12:55 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(countdown_text(c.countdown, c.now), c.text)
        << (c.countdown ? c.countdown->shows : "none") << " at " << c.now;
  }
}

TEST(CountdownNotification, IsLateFromThreeHundredSecondsAfterTheTarget) {
  const auto on_time = countdown_notification(countdown("k", 0), 299999);
  EXPECT_EQ(
      on_time,
      (LocalNotification{
          "block-a1",
          "UVY_countdown",
          "Time's up",
          "The block is over.",
          {{"done", "Done", false}, {"more", "5 more", false}, {"keep", "Keep going", false}}}));
  const auto late = countdown_notification(countdown("k", 0), 300000);
  EXPECT_EQ(late, (LocalNotification{"block-a1",
                                     "UVY_countdown_late",
                                     "Running late",
                                     "The block ended a while ago.",
                                     {{"done", "Done", false}, {"keep", "Keep going", false}}}));
}

// A countdown state on virtual time, without its thread: the test ticks.
struct CountdownWorld {
  NotifyWorld world;
  std::shared_ptr<ShellRecorder> shell = std::make_shared<ShellRecorder>();
  std::shared_ptr<NudgeState> nudges = world.nudges();
  std::shared_ptr<CountdownState> state =
      std::make_shared<CountdownState>(shell->hooks(), nudges, world.clock);

  void advance(std::chrono::milliseconds by) { world.sleeper->advance(by); }
};

TEST(CountdownTick, PostsOncePerKeyAndWritesTheTitleOnlyWhenItChanges) {
  CountdownWorld w;
  countdown_set(w.state, countdown("k1", kStartMs + 2000));
  EXPECT_EQ(w.shell->taken(), Strings{"tray 0:02 left|UVY \xC2\xB7 0:02 left"});
  w.advance(300ms);
  countdown_tick(*w.state);  // still 0:02 left
  EXPECT_TRUE(w.shell->taken().empty());
  w.advance(1700ms);
  countdown_tick(*w.state);
  EXPECT_EQ(
      w.shell->taken(),
      (Strings{"tray +0:00 over|UVY \xC2\xB7 +0:00 over",
               R"(emit_to main countdown://shown {"key":"k1","at":1767225602000,"late":false})"}));
  ASSERT_EQ(w.world.center->delivered().size(), 1u);
  EXPECT_EQ(w.world.center->delivered()[0].identifier, "block-a1");
  EXPECT_EQ((*w.state->lock.lock())->shown,
            (ShownCountdown{"k1", "block-a1", kStartMs + 2000, false}));

  w.advance(1000ms);
  countdown_tick(*w.state);
  countdown_tick(*w.state);
  EXPECT_EQ(w.shell->taken(), Strings{"tray +0:01 over|UVY \xC2\xB7 +0:01 over"});

  // The same key with a later target: no new post, and the notification stays.
  countdown_set(w.state, countdown("k1", kStartMs + 10000));
  EXPECT_EQ(w.shell->taken(), Strings{"tray 0:07 left|UVY \xC2\xB7 0:07 left"});
  w.advance(7000ms);
  countdown_tick(*w.state);
  EXPECT_EQ(w.world.center->count(CenterCall::AddRequest), 1u);
  EXPECT_EQ(w.world.center->count(CenterCall::RemoveDelivered), 0u);
  EXPECT_EQ(w.shell->taken(), Strings{"tray +0:00 over|UVY \xC2\xB7 +0:00 over"});

  // Another key takes the shown notification away, then posts its own when due.
  countdown_set(w.state, countdown("k2", kStartMs));
  EXPECT_EQ(w.world.center->count(CenterCall::RemoveDelivered), 1u);
  EXPECT_EQ(w.world.center->count(CenterCall::AddRequest), 2u);
  EXPECT_EQ(
      w.shell->taken(),
      (Strings{"tray +0:10 over|UVY \xC2\xB7 +0:10 over",
               R"(emit_to main countdown://shown {"key":"k2","at":1767225610000,"late":false})"}));
}

TEST(CountdownTick, ASoFarCountdownPostsAtItsTargetToo) {
  CountdownWorld w;
  countdown_set(w.state, countdown("k", kStartMs + 1000, "so_far", kStartMs - 60000));
  EXPECT_TRUE(w.world.center->added().empty());
  w.advance(1000ms);
  countdown_tick(*w.state);
  ASSERT_EQ(w.world.center->added().size(), 1u);
  EXPECT_EQ(w.world.center->added()[0].content.category_identifier, "UVY_countdown");
  EXPECT_EQ(
      w.shell->taken(),
      (Strings{"tray 1:00 so far|UVY \xC2\xB7 1:00 so far",
               "tray 1:01 so far|UVY \xC2\xB7 1:01 so far",
               R"(emit_to main countdown://shown {"key":"k","at":1767225601000,"late":false})"}));
}

// A clear that lands while the tick reaching the target is between its lock and its writes:
// neither the old title nor the notification may stay, and nothing says it was shown.
TEST(CountdownTick, AClearDuringTheTickThatReachesTheTargetLeavesNothingBehind) {
  NotifyWorld world;
  auto recorder = std::make_shared<ShellRecorder>();
  std::weak_ptr<CountdownState> weak;
  std::optional<std::string> on_screen = "unset";
  bool cleared = false;
  ShellHooks hooks = recorder->hooks();
  hooks.set_tray_text = [&](std::optional<std::string> title, std::string) {
    // The clear's own write gets to the menu bar before this one.
    if (title == "+0:00 over" && !cleared) {
      cleared = true;
      countdown_set(weak.lock(), std::nullopt);
    }
    on_screen = std::move(title);
  };
  auto state = std::make_shared<CountdownState>(hooks, world.nudges(), world.clock);
  weak = state;
  countdown_set(state, countdown("k", kStartMs + 1000));
  EXPECT_EQ(on_screen, "0:01 left");
  world.sleeper->advance(1000ms);
  countdown_tick(*state);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(on_screen, std::nullopt);
  EXPECT_TRUE(world.center->delivered().empty());
  EXPECT_FALSE((*state->lock.lock())->shown.has_value());
  EXPECT_TRUE(recorder->taken().empty());  // no "countdown://shown"
  world.sleeper->advance(1000ms);
  countdown_tick(*state);
  EXPECT_EQ(on_screen, std::nullopt);
}

TEST(CountdownTick, FirstSeenLateGetsTheLateNotification) {
  for (const std::int64_t late_by : {299999, 300000}) {
    CountdownWorld w;
    countdown_set(w.state, countdown("k", kStartMs - late_by));
    const bool late = late_by >= 300000;
    const auto added = w.world.center->added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].content.category_identifier, late ? "UVY_countdown_late" : "UVY_countdown");
    EXPECT_EQ(w.world.center->categories()[0].actions.size(), late ? 2u : 3u);
    EXPECT_EQ(
        w.shell->taken().back(),
        std::string(R"(emit_to main countdown://shown {"key":"k","at":1767225600000,"late":)") +
            (late ? "true}" : "false}"));
  }
  // Long past, or a target no subtraction can reach: still late, never on time.
  CountdownWorld w;
  countdown_set(w.state, countdown("k", kMin));
  EXPECT_EQ(w.world.center->added().at(0).content.category_identifier, "UVY_countdown_late");
  EXPECT_TRUE((*w.state->lock.lock())->shown->late);
}

TEST(CountdownSet, NullClearsTheTitleAndSaysWhetherTrackingIsPaused) {
  for (const bool paused : {false, true}) {
    CountdownWorld w;
    if (paused) w.shell->set_tracker_state("paused");
    countdown_set(w.state, countdown("k", kStartMs));
    w.shell->taken();
    countdown_set(w.state, std::nullopt);
    EXPECT_EQ(w.shell->taken(), Strings{paused ? "tray (none)|UVY (paused)" : "tray (none)|UVY"});
    EXPECT_TRUE(w.world.center->delivered().empty());
    EXPECT_FALSE((*w.state->lock.lock())->shown.has_value());
  }
  // Running but not paused.
  CountdownWorld w;
  w.shell->set_tracker_state("running");
  countdown_set(w.state, countdown("k", kStartMs + 5000));
  countdown_set(w.state, std::nullopt);
  EXPECT_EQ(w.shell->taken().back(), "tray (none)|UVY");
}

TEST(CountdownTick, FailedPostWarnsOnceAndIsNotRetried) {
  NotifyWorld world;
  auto shell = std::make_shared<ShellRecorder>();
  auto state = std::make_shared<CountdownState>(shell->hooks(), world.nudges(false), world.clock);
  log::ScopedCapture logs;
  countdown_set(state, countdown("k", kStartMs));
  world.sleeper->advance(1s);
  countdown_tick(*state);
  EXPECT_EQ(logs->messages(kCountdownLogTarget),
            Strings{"the countdown's notification wasn't shown: unavailable: notifications need a "
                    "bundle id"});
  for (const auto& entry : shell->taken()) EXPECT_EQ(entry.rfind("emit", 0), std::string::npos);
}

TEST(CountdownTick, PoisonedLockDoesNothing) {
  CountdownWorld w;
  w.state->lock.poison_for_test();
  countdown_set(w.state, countdown("k", kStartMs));
  countdown_tick(*w.state);
  EXPECT_TRUE(w.shell->taken().empty());
  EXPECT_TRUE(w.world.center->calls().empty());
}

TEST(CountdownTicker, TicksAtOnceThenEverySecondUntilTheStateIsGone) {
  CountdownWorld w;
  (*w.state->lock.lock())->countdown = countdown("k", kStartMs + 3000);
  std::thread ticker(countdown_ticker, std::weak_ptr<CountdownState>(w.state), w.world.sleeper);
  ASSERT_TRUE(w.world.sleeper->wait_armed(1));
  EXPECT_EQ(w.shell->taken(), Strings{"tray 0:03 left|UVY \xC2\xB7 0:03 left"});
  w.world.sleeper->advance(999ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(w.shell->taken().empty());
  w.world.sleeper->advance(1ms);
  ASSERT_TRUE(w.world.sleeper->wait_armed(1));
  EXPECT_EQ(w.shell->taken(), Strings{"tray 0:02 left|UVY \xC2\xB7 0:02 left"});
  // The thread holds only a weak reference, and wakes to end once the state goes.
  w.state.reset();
  ticker.join();
}

TEST(CountdownArgument, ReadsTwelveFieldsWithStrictSignedIntegers) {
  const std::string tail =
      R"("shows":"left","title":"t","body":"b","late_title":"lt","late_body":"lb","done":"d",)"
      R"("more":"m","keep_going":"k")";
  auto object = [&](const std::string& since) {
    return R"({"key":"a","block_id":"B","since":)" + since + R"(,"target":5,)" + tail + "}";
  };
  struct Case {
    std::string text;
    bool readable;
  };
  const Case cases[] = {
      {object("-9223372036854775808"), true},
      {object("9223372036854775807"), true},
      {object("9223372036854775808"), false},
      {object("1.5"), false},
      {object("1e3"), false},
      {object("\"1\""), false},
      {object("null"), false},
      {R"({"key":"a","block_id":"B","since":1,"target":5,"extra":[],)" + tail + "}", true},
      {R"({"key":"a","block_id":"B","since":1,)" + tail + "}", false},
      {R"({"key":"a","block_id":7,"since":1,"target":5,)" + tail + "}", false},
      {R"(["a","B",-1,5,"so_far","t","b","lt","lb","d","m","k"])", true},
      {R"(["a","B",-1,5,"so_far","t","b","lt","lb","d","m"])", false},
      {R"(["a","B",-1,5,"so_far","t","b","lt","lb","d","m","k","x"])", false},
  };
  for (const auto& c : cases) {
    const auto value = json::parse(c.text);
    ASSERT_TRUE(value.has_value()) << c.text;
    EXPECT_EQ(read_countdown_argument(&*value).has_value(), c.readable) << c.text;
  }
  const auto array = json::parse(R"(["a","B",-1,5,"so_far","t","b","lt","lb","d","m","k"])");
  const auto read = read_countdown_argument(&*array);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->since, -1);
  EXPECT_EQ((*read)->keep_going, "k");
  const json::Value null_value(nullptr);
  for (const json::Value* absent : {&null_value, static_cast<const json::Value*>(nullptr)}) {
    const auto none = read_countdown_argument(absent);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
}

}  // namespace
}  // namespace uvy::app
