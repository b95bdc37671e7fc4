#include "core/presence/presence.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/tracker/scripted_probes.hpp"

namespace uvy {
namespace {

using testing::describe;
using Texts = std::vector<std::string>;

constexpr std::int64_t T = 1'000'000;
const PlatformError kStateError = PlatformError::unavailable("session state");
const PlatformError kIdleError = PlatformError::unavailable("idle time");

PresenceSpan span_of(AfkStatus status, std::int64_t start, std::int64_t end,
                     std::optional<std::int64_t> last_seen) {
  PresenceSpan span;
  span.current = PresenceCurrent{status, start, end};
  span.last_seen_ms = last_seen;
  return span;
}

TEST(PresenceSample, StatusFromStateAndIdleTime) {
  struct Case {
    std::expected<SessionState, PlatformError> state;
    std::expected<std::int64_t, PlatformError> idle;
    std::optional<SessionState> read;
    std::optional<PresenceSample> sample;
    std::optional<SourceFailure> failure;
  };
  const auto no_state = std::unexpected(kStateError);
  const auto no_idle = std::unexpected(kIdleError);
  const Case cases[] = {
      {SessionState::Active, 0, SessionState::Active, PresenceSample{AfkStatus::Active, T}, {}},
      {SessionState::Active,
       179999,
       SessionState::Active,
       PresenceSample{AfkStatus::Active, T - 179999},
       {}},
      {SessionState::Active,
       180000,
       SessionState::Active,
       PresenceSample{AfkStatus::Afk, T - 180000},
       {}},
      {SessionState::Active, -5, SessionState::Active, PresenceSample{AfkStatus::Active, T}, {}},
      {SessionState::Active, no_idle, SessionState::Active, {}, SourceFailure{1, kIdleError}},
      {SessionState::Locked,
       30000,
       SessionState::Locked,
       PresenceSample{AfkStatus::Locked, T - 30000},
       {}},
      // Idle time does not matter behind a lock or in sleep: its failure is not reported.
      {SessionState::Locked,
       no_idle,
       SessionState::Locked,
       PresenceSample{AfkStatus::Locked, std::nullopt},
       {}},
      {SessionState::Asleep,
       10,
       SessionState::Asleep,
       PresenceSample{AfkStatus::Asleep, T - 10},
       {}},
      {static_cast<SessionState>(7),
       0,
       static_cast<SessionState>(7),
       PresenceSample{AfkStatus::Asleep, T},
       {}},
      {no_state, 0, {}, {}, SourceFailure{1, kStateError}},
      {no_state, no_idle, {}, {}, SourceFailure{1, kStateError}},  // one failure per sample
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    testing::CallLog log;
    testing::ScriptedPresence probe(log);
    probe.state = c.state;
    probe.idle = c.idle;
    const PresenceReading reading = sample_presence(probe, T);
    EXPECT_EQ(reading.state, c.read) << i;
    EXPECT_EQ(reading.sample, c.sample) << i;
    EXPECT_EQ(reading.failure, c.failure) << i;
    EXPECT_EQ(log, (Texts{"session_state", "idle_ms"})) << i;
  }
}

TEST(PresenceSpan, Transitions) {
  using S = AfkStatus;
  const PresenceSample active{S::Active, std::nullopt};
  auto with_input = [](PresenceSample sample, std::int64_t at) {
    sample.input_at_ms = at;
    return sample;
  };
  struct Case {
    const char* what;
    PresenceSpan before;
    std::optional<PresenceSample> sample;
    std::int64_t now;
    Texts events;
    std::optional<PresenceCurrent> after;
  };
  const Case cases[] = {
      {"opens at now",
       PresenceSpan{},
       with_input(active, T - 2000),
       T,
       {},
       PresenceCurrent{S::Active, T, T}},
      {"active goes on to the last input",
       span_of(S::Active, T, T + 3000, T + 5000),
       with_input(active, T + 9000),
       T + 10000,
       {},
       PresenceCurrent{S::Active, T, T + 9000}},
      {"active piece of a minute up to the last input",
       span_of(S::Active, T, T + 55000, T + 60000),
       with_input(active, T + 64000),
       T + 65000,
       {"afk:active@1000000+64000"},
       PresenceCurrent{S::Active, T + 64000, T + 64000}},
      {"afk goes on",
       span_of(S::Afk, T, T + 50000, T + 50000),
       PresenceSample{S::Afk, T},
       T + 55000,
       {},
       PresenceCurrent{S::Afk, T, T + 55000}},
      {"afk piece of a minute",
       span_of(S::Afk, T, T + 55000, T + 55000),
       PresenceSample{S::Afk, T},
       T + 60000,
       {"afk:afk@1000000+60000"},
       PresenceCurrent{S::Afk, T + 60000, T + 60000}},
      {"away from the last input",
       span_of(S::Active, T, T + 20000, T + 195000),
       PresenceSample{S::Afk, T + 20000},
       T + 200000,
       {"afk:active@1000000+20000"},
       PresenceCurrent{S::Afk, T + 20000, T + 200000}},
      {"locked 20 s after the last input",
       span_of(S::Active, T, T + 20000, T + 35000),
       PresenceSample{S::Locked, T + 20000},
       T + 40000,
       {"afk:active@1000000+20000", "afk:afk@1020000+20000"},
       PresenceCurrent{S::Locked, T + 40000, T + 40000}},
      {"asleep without idle time",
       span_of(S::Active, T, T + 38000, T + 35000),
       PresenceSample{S::Asleep, std::nullopt},
       T + 40000,
       {"afk:active@1000000+38000", "afk:afk@1038000+2000"},
       PresenceCurrent{S::Asleep, T + 40000, T + 40000}},
      {"locked at the last input",
       span_of(S::Active, T, T + 40000, T + 35000),
       PresenceSample{S::Locked, T + 40000},
       T + 40000,
       {"afk:active@1000000+40000"},
       PresenceCurrent{S::Locked, T + 40000, T + 40000}},
      {"types again after afk",
       span_of(S::Afk, T, T + 30000, T + 30000),
       with_input(active, T + 33000),
       T + 35000,
       {"afk:afk@1000000+33000"},
       PresenceCurrent{S::Active, T + 33000, T + 33000}},
      {"input older than the lock",
       span_of(S::Locked, T, T + 30000, T + 30000),
       with_input(active, T + 10000),
       T + 35000,
       {"afk:locked@1000000+30000"},
       PresenceCurrent{S::Active, T + 30000, T + 30000}},
      {"locked to afk",
       span_of(S::Locked, T, T + 30000, T + 30000),
       PresenceSample{S::Afk, T},
       T + 35000,
       {"afk:locked@1000000+35000"},
       PresenceCurrent{S::Afk, T + 35000, T + 35000}},
      {"not sampled for over a minute",
       span_of(S::Active, T, T + 4000, T + 5000),
       with_input(active, T + 70000),
       T + 70001,
       {"afk:active@1000000+4000"},
       PresenceCurrent{S::Active, T + 70001, T + 70001}},
      {"clock went back",
       span_of(S::Afk, T, T + 10000, T + 10000),
       PresenceSample{S::Afk, T},
       T + 5000,
       {"afk:afk@1000000+10000"},
       PresenceCurrent{S::Afk, T + 5000, T + 5000}},
      {"no sample ends active at the last input",
       span_of(S::Active, T, T + 3000, T + 5000),
       std::nullopt,
       T + 10000,
       {"afk:active@1000000+3000"},
       std::nullopt},
      {"no sample ends locked at now",
       span_of(S::Locked, T, T + 5000, T + 5000),
       std::nullopt,
       T + 10000,
       {"afk:locked@1000000+10000"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    PresenceSpan span = c.before;
    EXPECT_EQ(describe(apply_presence_sample(span, c.sample, c.now)), c.events) << c.what;
    EXPECT_EQ(span.current, c.after) << c.what;
    EXPECT_EQ(span.last_seen_ms, c.now) << c.what;
  }
}

TEST(PresenceSpan, ContinuousInputGivesMinutePieces) {
  PresenceSpan span;
  std::vector<ActivityEvent> events;
  for (std::int64_t now = T; now <= T + 300000; now += 5000) {
    for (auto& e : apply_presence_sample(span, PresenceSample{AfkStatus::Active, now}, now)) {
      events.push_back(e);
    }
  }
  ASSERT_EQ(events.size(), 5u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].started_at_ms, T + 60000 * static_cast<std::int64_t>(i));
    EXPECT_EQ(events[i].duration_ms, 60000);
  }
}

TEST(PresenceSpan, CheckpointAndClose) {
  struct Case {
    const char* what;
    PresenceSpan before;
    std::int64_t now;
    Texts events;
    PresenceCurrent after_checkpoint;
  };
  const Case cases[] = {
      {"active ends at the last input",
       span_of(AfkStatus::Active, T, T + 30000, T + 40000),
       T + 40000,
       {"afk:active@1000000+30000"},
       PresenceCurrent{AfkStatus::Active, T + 30000, T + 30000}},
      {"locked ends at now",
       span_of(AfkStatus::Locked, T, T + 40000, T + 40000),
       T + 42000,
       {"afk:locked@1000000+42000"},
       PresenceCurrent{AfkStatus::Locked, T + 42000, T + 42000}},
      {"nothing new",
       span_of(AfkStatus::Active, T, T, T),
       T + 1000,
       {},
       PresenceCurrent{AfkStatus::Active, T, T}},
      // Presence not looked at for three hours: the status is known only up to the last look.
      {"unobserved time is not recorded",
       span_of(AfkStatus::Locked, T, T + 40000, T + 40000),
       T + 3 * 3600000,
       {"afk:locked@1000000+40000"},
       PresenceCurrent{AfkStatus::Locked, T + 40000, T + 40000}},
  };
  for (const Case& c : cases) {
    PresenceSpan checkpointed = c.before;
    EXPECT_EQ(describe(presence_checkpoint(checkpointed, c.now)), c.events) << c.what;
    EXPECT_EQ(checkpointed.current, c.after_checkpoint) << c.what;
    EXPECT_EQ(checkpointed.last_seen_ms, c.before.last_seen_ms) << c.what;

    PresenceSpan closed = c.before;
    EXPECT_EQ(describe(presence_close(closed, c.now)), c.events) << c.what;
    EXPECT_EQ(closed, PresenceSpan{}) << c.what;
  }
}

TEST(SleepGap, TenDaysGiveSevenOneDayPieces) {
  constexpr std::int64_t kDay = 86400000;
  PresenceSpan span;
  const SleepGap gap{T, T + 10 * kDay};
  const std::vector<ActivityEvent> events = apply_sleep_gap(span, gap);
  ASSERT_EQ(events.size(), 7u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].data, EventData{DesktopAfkData{AfkStatus::Asleep}});
    EXPECT_EQ(events[i].started_at_ms, T + (3 + static_cast<std::int64_t>(i)) * kDay);
    EXPECT_EQ(events[i].duration_ms, kDay);
  }
}

TEST(SleepGap, ClosesTheSpanWhereTheSleepBegan) {
  constexpr std::int64_t kMin = 60000;
  const std::int64_t ten = 36000000;  // 10:00:00
  struct Case {
    const char* what;
    PresenceSpan before;
    SleepGap gap;
    Texts events;
    bool span_kept;
  };
  const Case cases[] = {
      {"away between the last input and the last look",
       span_of(AfkStatus::Active, ten - 10 * kMin, ten - kMin, ten),
       {ten + kMin, ten + 31 * kMin},
       {"afk:active@35400000+540000", "afk:afk@35940000+60000", "afk:asleep@36060000+1800000"},
       false},
      {"afk ends at its last confirmation",
       span_of(AfkStatus::Afk, ten - kMin, ten, ten),
       {ten + 5000, ten + kMin},
       {"afk:afk@35940000+60000", "afk:asleep@36005000+55000"},
       false},
      {"sleep that began inside the span",
       span_of(AfkStatus::Active, ten, ten + 30000, ten + 40000),
       {ten + 20000, ten + kMin},
       {"afk:active@36000000+20000", "afk:asleep@36020000+40000"},
       false},
      {"sleep that ended before the span began",
       span_of(AfkStatus::Active, ten, ten, ten),
       {ten - 2 * kMin, ten - kMin},
       {"afk:asleep@35880000+60000"},
       true},
      {"a gap that ends before it starts",
       span_of(AfkStatus::Active, ten, ten, ten),
       {ten + kMin, ten + kMin},
       {},
       true},
      {"no last-seen time: the span's end stands in for it",
       span_of(AfkStatus::Active, ten - 10 * kMin, ten - kMin, std::nullopt),
       {ten + kMin, ten + 2 * kMin},
       {"afk:active@35400000+540000", "afk:asleep@36060000+60000"},
       false},
      {"no last-seen time, sleep before the end",
       span_of(AfkStatus::Active, ten - 10 * kMin, ten, std::nullopt),
       {ten - 5 * kMin, ten + kMin},
       {"afk:active@35400000+300000", "afk:asleep@35700000+360000"},
       false},
  };
  for (const Case& c : cases) {
    PresenceSpan span = c.before;
    EXPECT_EQ(describe(apply_sleep_gap(span, c.gap)), c.events) << c.what;
    EXPECT_EQ(span.current.has_value(), c.span_kept) << c.what;
    EXPECT_EQ(span.last_seen_ms, c.before.last_seen_ms) << c.what;
  }
}

}  // namespace
}  // namespace uvy
