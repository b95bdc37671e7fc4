#include "app/tracking/pause_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "app/tracking/tracking_commands.hpp"
#include "core/json/reader.hpp"

namespace uvy::app {
namespace {

constexpr std::int64_t kH = 3600000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNow = 1'800'000'000'000;

StoredPause paused(std::optional<std::int64_t> until, std::optional<std::int64_t> changed,
                   bool pending) {
  return StoredPause{true, until, changed, pending};
}
StoredPause running(std::optional<std::int64_t> changed, bool pending) {
  return StoredPause{false, std::nullopt, changed, pending};
}
StoredPause ended_at(std::int64_t t) { return running(t, true); }

TEST(PauseRules, StartUpEndsOldOrPastPausesAndCapsTheRest) {
  struct Case {
    const char* what;
    StoredPause stored;
    std::int64_t now;
    StoredPause expected;
  };
  const Case cases[] = {
      {"not paused keeps its times", running(5, false), kNow, running(5, false)},
      {"not paused drops a stray end", StoredPause{false, 99, 5, true}, kNow, running(5, true)},
      {"49 h old", paused(std::nullopt, kNow - 49 * kH, false), kNow, ended_at(kNow)},
      {"47 h old, no end", paused(std::nullopt, kNow - 47 * kH, false), kNow,
       paused(kNow + kH, kNow - 47 * kH, false)},
      {"past its end", paused(kNow - 1, kNow - kH, true), kNow, ended_at(kNow)},
      {"ends exactly now", paused(kNow, kNow - kH, true), kNow, ended_at(kNow)},
      {"end beyond the cap", paused(kNow + 100 * kH, kNow - kH, false), kNow,
       paused(kNow + 47 * kH, kNow - kH, false)},
      {"no change time counts from now", paused(std::nullopt, std::nullopt, true), kNow,
       paused(kNow + 48 * kH, std::nullopt, true)},
      {"a change time in the future is capped at now + 48 h",
       paused(std::nullopt, kNow + 10 * kH, false), kNow,
       paused(kNow + 48 * kH, kNow + 10 * kH, false)},
      {"the cap saturates", paused(std::nullopt, kMax - 5, false), kMax - 10,
       paused(kMax, kMax - 5, false)},
  };
  for (const auto& c : cases) EXPECT_EQ(pause_at_startup(c.stored, c.now), c.expected) << c.what;
}

TEST(PauseRules, LocalPauseAndResume) {
  struct Case {
    const char* what;
    StoredPause before;
    std::function<PauseEffect(StoredPause&)> rule;
    StoredPause after;
    PauseEffect effect;
  };
  const Case cases[] = {
      {"until a time", running(1, false),
       [](auto& p) { return apply_pause_until(p, kNow + kH, kNow); }, paused(kNow + kH, kNow, true),
       PauseEffect::CloseRun},
      {"until nothing: 48 h", running(1, false),
       [](auto& p) { return apply_pause_until(p, std::nullopt, kNow); },
       paused(kNow + 48 * kH, kNow, true), PauseEffect::CloseRun},
      {"until beyond 48 h is capped", running(1, false),
       [](auto& p) { return apply_pause_until(p, kNow + 49 * kH, kNow); },
       paused(kNow + 48 * kH, kNow, true), PauseEffect::CloseRun},
      {"until now ends the pause", paused(kNow + kH, 1, false),
       [](auto& p) { return apply_pause_until(p, kNow, kNow); }, ended_at(kNow),
       PauseEffect::MakeDue},
      {"until the i64 limit saturates", running(1, false),
       [](auto& p) { return apply_pause_until(p, kMax, kMax - 3); }, paused(kMax, kMax - 3, true),
       PauseEffect::CloseRun},
      {"until the i64 minimum ends", running(1, false),
       [](auto& p) { return apply_pause_until(p, std::numeric_limits<std::int64_t>::min(), kNow); },
       ended_at(kNow), PauseEffect::MakeDue},
      {"for a duration", running(1, false), [](auto& p) { return apply_pause_for(p, kH, kNow); },
       paused(kNow + kH, kNow, true), PauseEffect::CloseRun},
      {"for a negative duration ends", paused(kNow + kH, 1, false),
       [](auto& p) { return apply_pause_for(p, -5, kNow); }, ended_at(kNow), PauseEffect::MakeDue},
      {"for the i64 limit: 48 h", running(1, false),
       [](auto& p) { return apply_pause_for(p, kMax, kNow); }, paused(kNow + 48 * kH, kNow, true),
       PauseEffect::CloseRun},
      {"for the i64 limit near the end of time", running(1, false),
       [](auto& p) { return apply_pause_for(p, kMax, kMax - 1); }, paused(kMax, kMax - 1, true),
       PauseEffect::CloseRun},
      {"resume while paused", paused(kNow + kH, 1, false),
       [](auto& p) { return apply_resume(p, kNow); }, ended_at(kNow), PauseEffect::MakeDue},
      {"resume while not paused still becomes pending", running(1, false),
       [](auto& p) { return apply_resume(p, kNow); }, ended_at(kNow), PauseEffect::MakeDue},
  };
  for (const auto& c : cases) {
    StoredPause pause = c.before;
    EXPECT_EQ(c.rule(pause), c.effect) << c.what;
    EXPECT_EQ(pause, c.after) << c.what;
  }
}

TEST(PauseRules, TheServerWinsWhenNewerOverAPendingChangeOrWhenItDiffersOtherwise) {
  struct Case {
    const char* what;
    StoredPause before;
    std::optional<std::int64_t> changed;
    bool server_paused;
    StoredPause after;
    PauseEffect effect;
  };
  const Case cases[] = {
      {"paused 47 h ago: until that + 48 h", running(kNow - 50 * kH, false), kNow - 47 * kH, true,
       paused(kNow + kH, kNow - 47 * kH, false), PauseEffect::CloseRun},
      {"paused 49 h ago: ended at once and pending", running(kNow - 50 * kH, false), kNow - 49 * kH,
       true, ended_at(kNow), PauseEffect::MakeDue},
      {"pending and older: ignored, the local pause holds", paused(kNow + kH, kNow - 10, true),
       kNow - 20, false, paused(kNow + kH, kNow - 10, true), PauseEffect::CloseRun},
      {"pending and newer: the service wins", paused(kNow + kH, kNow - 10, true), kNow - 5, false,
       running(kNow - 5, false), PauseEffect::MakeDue},
      {"pending without a local time: any server time is newer", running(std::nullopt, true),
       kNow - 5, true, paused(kNow - 5 + 48 * kH, kNow - 5, false), PauseEffect::CloseRun},
      {"pending and no server time: ignored", running(kNow - 10, true), std::nullopt, true,
       running(kNow - 10, true), PauseEffect::MakeDue},
      {"settled and different, no time: now", running(kNow - 10, false), std::nullopt, true,
       paused(kNow + 48 * kH, kNow, false), PauseEffect::CloseRun},
      {"settled and the same: nothing changes", running(kNow - 10, false), kNow, false,
       running(kNow - 10, false), PauseEffect::MakeDue},
      {"settled, same paused, local end passed", paused(kNow - 1, kNow - kH, false), kNow, true,
       ended_at(kNow), PauseEffect::MakeDue},
      {"settled, same paused, no local end", paused(std::nullopt, kNow - kH, false), kNow, true,
       paused(kNow + 48 * kH, kNow - kH, false), PauseEffect::CloseRun},
      {"a server time at the i64 limit saturates the cap", running(kNow, false), kMax, true,
       paused(kNow + 48 * kH, kMax, false), PauseEffect::CloseRun},
  };
  for (const auto& c : cases) {
    StoredPause pause = c.before;
    EXPECT_EQ(apply_server_tracking(pause, c.changed, c.server_paused, kNow), c.effect) << c.what;
    EXPECT_EQ(pause, c.after) << c.what;
  }
}

TEST(PauseRules, SyncedClearsOnlyAMatchingPendingChange) {
  StoredPause pause = paused(kNow, 1, true);
  EXPECT_EQ(pending_pause_answer(pause), true);
  apply_pause_synced(pause, false);
  EXPECT_TRUE(pause.pending);
  apply_pause_synced(pause, true);
  EXPECT_FALSE(pause.pending);
  EXPECT_EQ(pending_pause_answer(pause), std::nullopt);
  EXPECT_EQ(pending_pause_answer(ended_at(kNow)), false);
}

TEST(PauseRules, TheHoldEndsAPauseThatRanOut) {
  StoredPause pause = paused(kNow, 1, false);
  EXPECT_FALSE(hold_pause(pause, kNow));
  EXPECT_EQ(pause, ended_at(kNow));
  pause = paused(kNow + 100 * kH, 1, false);
  EXPECT_TRUE(hold_pause(pause, kNow));
  EXPECT_EQ(pause.until_ms, kNow + 48 * kH);
}

class FixedZone final : public os::TimeZone {
 public:
  explicit FixedZone(std::optional<std::int64_t> seconds) : seconds_(seconds) {}
  std::optional<std::int64_t> offset_seconds_at(std::int64_t) override { return seconds_; }

 private:
  std::optional<std::int64_t> seconds_;
};

TEST(PauseRequest, AcceptsExactlyOneValidEnd) {
  struct Case {
    const char* what;
    PauseRequest request;
    std::expected<std::int64_t, std::string_view> end;
  };
  const auto invalid = std::unexpected(kInvalidArgument);
  const Case cases[] = {
      {"forMs 48 h", {172800000, std::nullopt, false}, kNow + 172800000},
      {"forMs 1 ms over 48 h", {172800001, std::nullopt, false}, invalid},
      {"forMs 0", {0, std::nullopt, false}, invalid},
      {"forMs 1", {1, std::nullopt, false}, kNow + 1},
      {"forMs with untilTomorrow false", {kH, std::nullopt, false}, kNow + kH},
      {"forMs with untilTomorrow true", {kH, std::nullopt, true}, invalid},
      {"forMs with untilMs", {kH, kNow + kH, false}, invalid},
      {"untilMs now", {std::nullopt, kNow, false}, invalid},
      {"untilMs a second ahead", {std::nullopt, kNow + 1000, false}, kNow + 1000},
      {"untilMs far ahead is left to the tracker",
       {std::nullopt, kNow + 99 * kH, false},
       kNow + 99 * kH},
      {"untilMs with untilTomorrow", {std::nullopt, kNow + 1000, true}, invalid},
      {"nothing", {std::nullopt, std::nullopt, false}, invalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pause_request_end(c.request, kNow, 0), c.end) << c.what;
  }
}

TEST(PauseRequest, UntilTomorrowEndsAtTheNextLocalMidnight) {
  // 2027-01-15T23:59:30Z.
  constexpr std::int64_t kLate = 1800057570000;
  constexpr std::int64_t kUtcMidnight = 1800057600000;
  struct Case {
    const char* what;
    std::optional<std::int64_t> zone_seconds;
    std::int64_t now;
    std::int64_t end;
  };
  const Case cases[] = {
      {"UTC, half a minute before midnight", 0, kLate, kUtcMidnight},
      {"no zone counts as UTC", std::nullopt, kLate, kUtcMidnight},
      {"east (+01:00): local 00:59:30, so the next midnight is 23 h later", 3600, kLate,
       kUtcMidnight + 23 * kH},
      {"west (-05:00): local 18:59:30", -5 * 3600, kLate, kUtcMidnight + 5 * kH},
      {"east (+05:30)", 5 * 3600 + 1800, kLate, kUtcMidnight + 18 * kH + 30 * 60000},
      {"at local midnight exactly: the next one", 0, kUtcMidnight, kUtcMidnight + 24 * kH},
  };
  for (const auto& c : cases) {
    FixedZone zone(c.zone_seconds);
    const auto end =
        pause_request_end({std::nullopt, std::nullopt, true}, c.now, zone_offset_ms(zone, c.now));
    EXPECT_EQ(end, c.end) << c.what;
    if (end) {
      EXPECT_LE(*end - c.now, 24 * kH) << c.what;
    }
  }
  FixedZone huge(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(zone_offset_ms(huge, kNow), kMax);
}

TEST(PauseRequest, ReadsTheArgumentsByKey) {
  auto read = [](const char* text) { return read_pause_request(*json::parse(text)); };
  EXPECT_EQ(read(R"({"forMs": 5})")->for_ms, 5);
  EXPECT_EQ(read(R"({"forMs": null, "untilMs": 7, "untilTomorrow": null})")->until_ms, 7);
  EXPECT_FALSE(read(R"({"untilTomorrow": null})")->until_tomorrow);
  EXPECT_TRUE(read(R"({"untilTomorrow": true})")->until_tomorrow);
  EXPECT_EQ(read(R"({})")->for_ms, std::nullopt);
  EXPECT_FALSE(read(R"({"forMs": 1.5})"));
  EXPECT_FALSE(read(R"({"untilMs": "soon"})"));
  EXPECT_FALSE(read(R"({"untilTomorrow": 1})"));
}

}  // namespace
}  // namespace uvy::app
