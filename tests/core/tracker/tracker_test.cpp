#include "core/tracker/tracker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/runtime/log.hpp"
#include "tests/core/tracker/scripted_probes.hpp"

namespace uvy {
namespace {

using testing::describe;
using Texts = std::vector<std::string>;

constexpr std::int64_t T = 10'000'000;
constexpr const char* kHome = "6f1c2f4e-8a7b-4c1d-9e2f-3a4b5c6d7e8f";
constexpr const char* kOffice = "0b9a8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";
const PlatformError kFailure = PlatformError::unavailable("probe");

rules::PrivacyRules privacy() {
  return rules::compile_privacy_rules(Texts{"Slack", "bank.co.uk", "zoom.us"},
                                      Texts{"Notes", "mail.example.com", "discord"});
}

std::vector<rules::KeywordRule> keywords() {
  return rules::compile_keyword_rules(Texts{"q3 report", "budget"});
}

PlaceList places_on() {
  return PlaceList{{WifiPlace{kHome, {"Home", "Home-5G"}}, WifiPlace{kOffice, {"Office", "Home"}}},
                   true};
}

long count_calls(const Texts& calls, std::string_view name) {
  return std::count(calls.begin(), calls.end(), name);
}

// A running tracker made at T whose first run has not started yet.
class Tracker : public ::testing::Test {
 protected:
  Tracker() : tracker(T, keywords(), privacy(), StoredPause{}) {
    tracker.running = true;
    tracker_set_places(tracker, places_on(), T);
    desk.window.show("Xcode", "main.cpp");
    desk.place.answer = WifiReading{"Home", LocationAccess::Granted};
  }

  // Steps every 5 s from `from` to `to` (both included), collecting the events.
  std::vector<ActivityEvent> run(std::int64_t from, std::int64_t to) {
    std::vector<ActivityEvent> events;
    for (std::int64_t now = from; now <= to; now += 5000) {
      for (ActivityEvent& e : desk.observe(tracker, now).events) events.push_back(std::move(e));
    }
    return events;
  }

  std::vector<ActivityEvent> of_kind(const std::vector<ActivityEvent>& events, EventKind kind) {
    std::vector<ActivityEvent> out;
    for (const ActivityEvent& e : events) {
      if (event_kind(e.data) == kind) out.push_back(e);
    }
    return out;
  }

  testing::ScriptedDesktop desk;
  ActivityTracker tracker;
};

TEST_F(Tracker, RunStartSamplesEverythingButTheCheckpoint) {
  tracker.running = false;
  desk.observe(tracker, T);  // keeps the timers moving; the checkpoint is next due at T + 60000
  EXPECT_TRUE(desk.take_calls().empty());

  tracker.running = true;
  const TrackerObservation obs = desk.observe(tracker, T + 1000);
  EXPECT_EQ(desk.take_calls(), (Texts{"take_sleep_gap", "session_state", "idle_ms",
                                      "focused_window", "media_use", "current_wifi"}));
  EXPECT_TRUE(obs.events.empty());
  EXPECT_TRUE(obs.failures.empty());
  EXPECT_FALSE(obs.flush);
  EXPECT_TRUE(tracker.started);
  EXPECT_EQ(tracker.run_start_ms, T + 1000);
  EXPECT_EQ(obs.next_due_ms, T + 6000);
  EXPECT_EQ(tracker.checkpoint_timer.next_due_ms, T + 60000);

  // Only presence and window are due 5 s later.
  desk.observe(tracker, T + 6000);
  EXPECT_EQ(desk.take_calls(),
            (Texts{"take_sleep_gap", "session_state", "idle_ms", "focused_window"}));
}

TEST_F(Tracker, RunStartWithTheCheckpointDueFlushesNothingNew) {
  const TrackerObservation obs = desk.observe(tracker, T + 1000);
  EXPECT_TRUE(obs.events.empty());
  EXPECT_TRUE(obs.flush);
  EXPECT_EQ(tracker.checkpoint_timer.next_due_ms, T + 61000);
}

TEST_F(Tracker, NotRunningCallsNoProbe) {
  tracker.running = false;
  struct Step {
    std::int64_t now;
    bool flush;
    std::int64_t next_due;
  };
  const Step steps[] = {
      {T, true, T + 5000}, {T + 5000, false, T + 10000}, {T + 60000, true, T + 65000}};
  for (const Step& step : steps) {
    const TrackerObservation obs = desk.observe(tracker, step.now);
    EXPECT_TRUE(obs.events.empty());
    EXPECT_EQ(obs.flush, step.flush) << step.now;
    EXPECT_EQ(obs.next_due_ms, step.next_due) << step.now;
  }
  EXPECT_TRUE(desk.take_calls().empty());
  EXPECT_FALSE(tracker.started);
}

TEST_F(Tracker, PausePath) {
  struct Case {
    const char* what;
    bool running;
    StoredPause before;
    StoredPause after;
    bool samples;
  };
  constexpr std::int64_t kNow = T + 5000;
  const Case cases[] = {
      {"ends at its time", true, {true, kNow, T, false}, {false, std::nullopt, kNow, true}, true},
      {"ended earlier", true, {true, T - 1, T, false}, {false, std::nullopt, kNow, true}, true},
      {"no end time: 48 h",
       true,
       {true, std::nullopt, T, false},
       {true, kNow + 172800000, T, false},
       false},
      {"never beyond 48 h",
       true,
       {true, kNow + 3 * 86400000, T, true},
       {true, kNow + 172800000, T, true},
       false},
      {"later end kept",
       true,
       {true, kNow + 3600000, T, false},
       {true, kNow + 3600000, T, false},
       false},
      {"not running: untouched",
       false,
       {true, std::nullopt, T, false},
       {true, std::nullopt, T, false},
       false},
  };
  for (const Case& c : cases) {
    ActivityTracker t(T, {}, {}, c.before);
    t.running = c.running;
    desk.take_calls();
    desk.observe(t, kNow);
    EXPECT_EQ(t.pause, c.after) << c.what;
    EXPECT_EQ(!desk.take_calls().empty(), c.samples) << c.what;
    EXPECT_EQ(t.started, c.samples) << c.what;
  }
}

TEST_F(Tracker, PauseWithoutEndRunsOutAfter48Hours) {
  tracker.pause = StoredPause{true, std::nullopt, std::nullopt, false};
  desk.observe(tracker, T);
  EXPECT_EQ(tracker.pause.until_ms, T + 172800000);
  desk.observe(tracker, T + 172800000 - 1);
  EXPECT_TRUE(tracker.pause.paused);
  desk.take_calls();
  desk.observe(tracker, T + 172800000);
  EXPECT_EQ(tracker.pause, (StoredPause{false, std::nullopt, T + 172800000, true}));
  EXPECT_FALSE(desk.take_calls().empty());
}

TEST_F(Tracker, PauseClosesTheRunOnce) {
  desk.observe(tracker, T);
  desk.observe(tracker, T + 5000);
  tracker.pause = StoredPause{true, T + 3600000, T + 6000, true};
  desk.take_calls();
  const TrackerObservation obs = desk.observe(tracker, T + 9000);
  EXPECT_TRUE(desk.take_calls().empty());
  EXPECT_EQ(describe(obs.events), (Texts{"afk:active@10000000+5000",  // ends at the last input
                                         "window:xcode||-|1@10000000+9000",
                                         "place:" + std::string(kHome) + "|wifi@10000000+9000"}));
  EXPECT_FALSE(tracker.started);
  EXPECT_FALSE(tracker.window_span.current);
  EXPECT_TRUE(desk.observe(tracker, T + 14000).events.empty());
}

TEST_F(Tracker, StopAfterAStallClosesWindowCallAndPlaceAtTheirLastSample) {
  desk.media.answer = MediaUse{{"zoom"}, true, false, true};
  run(T, T + 10000);
  tracker.running = false;
  const TrackerObservation obs = desk.observe(tracker, T + 80000);
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopWindow)),
            (Texts{"window:xcode||-|1@10000000+10000"}));
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopCall)),
            (Texts{"call:zoom mic@10000000+10000"}));
  // The place was last sampled when the run began.
  EXPECT_TRUE(of_kind(obs.events, EventKind::Place).empty());
}

TEST_F(Tracker, StopClipsAtTheRunStartAndResetsTheLockCheckpoint) {
  desk.presence.state = SessionState::Locked;
  run(T, T + 20000);
  ASSERT_TRUE(tracker.lock_checkpointed);
  tracker.run_start_ms = T + 15000;  // as after a run that began inside the spans
  tracker.running = false;
  const TrackerObservation obs = desk.observe(tracker, T + 25000);
  ASSERT_FALSE(obs.events.empty());
  for (const ActivityEvent& e : obs.events) EXPECT_GE(e.started_at_ms, T + 15000) << describe(e);
  EXPECT_FALSE(tracker.lock_checkpointed);
  EXPECT_FALSE(tracker.started);
}

TEST_F(Tracker, WindowSample) {
  struct Case {
    const char* what;
    std::expected<std::optional<FocusedWindow>, PlatformError> focused;
    std::optional<DesktopWindowData> value;
    std::optional<LastWindow> last;
  };
  auto front = [](std::string app, std::string title, std::uint8_t monitor = 1) {
    return std::expected<std::optional<FocusedWindow>, PlatformError>(
        FocusedWindow{std::move(app), std::move(title), monitor});
  };
  const Case cases[] = {
      {"keywords", front("Xcode", "Q3-Report (final).xlsx — Budget", 2),
       DesktopWindowData{"xcode", {"q3 report", "budget"}, std::nullopt, 2}, LastWindow{"xcode"}},
      {"excluded app", front("Slack", "general"), std::nullopt, LastWindow{"slack"}},
      {"private app", front("Notes", "budget"), DesktopWindowData{"private", {}, std::nullopt, 1},
       LastWindow{"notes"}},
      {"browser host", front("Google Chrome", "Budget – https://docs.example.org/x"),
       DesktopWindowData{"google chrome", {"budget"}, "docs.example.org", 1},
       LastWindow{"google chrome", "docs.example.org"}},
      {"excluded host", front("Safari", "Login · online.bank.co.uk"), std::nullopt,
       LastWindow{"safari", "online.bank.co.uk"}},
      {"private host keeps the real last window", front("Safari", "Budget - mail.example.com"),
       DesktopWindowData{"private", {}, std::nullopt, 1}, LastWindow{"safari", "mail.example.com"}},
      {"no host outside browsers", front("TextEdit", "notes on example.com"),
       DesktopWindowData{"textedit", {}, std::nullopt, 1}, LastWindow{"textedit"}},
      {"empty name", front("  ", "budget"), std::nullopt, std::nullopt},
      {"nothing in front", std::optional<FocusedWindow>(), std::nullopt, std::nullopt},
      {"failure", std::unexpected(kFailure), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ActivityTracker t(T, keywords(), privacy(), {});
    t.running = true;
    t.last_window = LastWindow{"stale"};
    desk.window.answer = c.focused;
    const TrackerObservation obs = desk.observe(t, T);
    ASSERT_EQ(t.window_span.current.has_value(), c.value.has_value()) << c.what;
    if (c.value) {
      EXPECT_EQ(t.window_span.current->value, *c.value) << c.what;
    }
    EXPECT_EQ(t.last_window, c.last) << c.what;
    const std::vector<SourceFailure> failures =
        c.focused ? std::vector<SourceFailure>{} : std::vector<SourceFailure>{{0, kFailure}};
    EXPECT_EQ(obs.failures, failures) << c.what;
  }
}

// The host of the last title is kept for the next sample; a changed title must be read again.
TEST_F(Tracker, BrowserHostFollowsTheTitleFromSampleToSample) {
  const std::pair<const char*, std::optional<std::string>> steps[] = {
      {"Budget – https://docs.example.org/x", "docs.example.org"},
      {"Budget – https://docs.example.org/x", "docs.example.org"},
      {"Plan – other.com", "other.com"},
      {"Plan – no site", std::nullopt},
      {"Budget – https://docs.example.org/x", "docs.example.org"},
  };
  std::int64_t now = T;
  for (const auto& [title, host] : steps) {
    desk.window.show("Google Chrome", title);
    desk.observe(tracker, now);
    now += kPresenceIntervalMs;
    ASSERT_TRUE(tracker.last_window) << title;
    EXPECT_EQ(tracker.last_window->host, host) << title;
  }
}

TEST_F(Tracker, MonitorIsClamped) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0, 1}, {1, 1}, {16, 16}, {17, 16}, {255, 16}};
  for (const auto& [probe, recorded] : cases) {
    ActivityTracker t(T, {}, {}, {});
    t.running = true;
    desk.window.show("Xcode", "", probe);
    desk.observe(t, T);
    ASSERT_TRUE(t.window_span.current);
    EXPECT_EQ(t.window_span.current->value.monitor, recorded) << int(probe);
  }
}

TEST_F(Tracker, LockedSessionSkipsTheWindowSample) {
  run(T, T + 10000);
  desk.take_calls();
  desk.presence.state = SessionState::Locked;
  const TrackerObservation obs = desk.observe(tracker, T + 15000);
  const Texts calls = desk.take_calls();
  EXPECT_EQ(count_calls(calls, "focused_window"), 0);
  EXPECT_FALSE(tracker.last_window);
  EXPECT_FALSE(tracker.window_span.current);
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopWindow)),
            (Texts{"window:xcode||-|1@10000000+15000"}));
}

TEST_F(Tracker, UnchangedWindowIsEmittedInPiecesThatTouch) {
  // Off phase with the checkpoint, so that both the 60 s rule and the checkpoint cut pieces.
  tracker.running = false;
  desk.observe(tracker, T - 30000);
  tracker.running = true;
  const auto events = of_kind(run(T, T + 600000), EventKind::DesktopWindow);
  ASSERT_GE(events.size(), 10u);
  std::int64_t expected_start = T;
  for (const ActivityEvent& e : events) {
    EXPECT_EQ(e.started_at_ms, expected_start);
    EXPECT_GT(e.duration_ms, 0);
    EXPECT_LE(e.duration_ms, 65000);
    expected_start = e.started_at_ms + e.duration_ms;
  }
  EXPECT_GE(expected_start, T + 540000);
}

TEST_F(Tracker, StalledWindowClosesAtItsLastSample) {
  run(T, T + 10000);
  const TrackerObservation obs = desk.observe(tracker, T + 80000);
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopWindow)),
            (Texts{"window:xcode||-|1@10000000+10000"}));
  EXPECT_EQ(tracker.window_span.current->start_ms, T + 80000);
}

TEST_F(Tracker, ClockBackAnHour) {
  desk.media.answer = MediaUse{{"zoom"}, true, false, true};
  desk.presence.idle = 1000;
  run(T, T + 20000);
  desk.take_calls();
  const std::int64_t back = T + 25000 - 3600000;
  const TrackerObservation obs = desk.observe(tracker, back);
  EXPECT_EQ(desk.take_calls(), (Texts{"take_sleep_gap", "session_state", "idle_ms",
                                      "focused_window", "media_use", "current_wifi"}));
  EXPECT_TRUE(obs.flush);
  EXPECT_EQ(describe(obs.events),
            (Texts{"afk:active@10000000+19000", "window:xcode||-|1@10000000+20000",
                   "call:zoom mic@10000000+20000"}));
  // The place was sampled only at T: nothing of it was seen for any length of time.
  EXPECT_EQ(tracker.window_span.current->start_ms, back);
  EXPECT_EQ(tracker.presence_span.current->start_ms, back);
  EXPECT_EQ(tracker.call_span.current->start_ms, back);
  EXPECT_EQ(tracker.place_span.current->start_ms, back);
}

TEST_F(Tracker, ClockSlewBackNeverOverlapsWhatWasRecorded) {
  desk.media.answer = MediaUse{{"zoom"}, true, false, true};
  std::vector<ActivityEvent> events = run(T, T + 300000);
  for (ActivityEvent& e : run(T + 300000 - kClockSlewMs, T + 600000)) {
    events.push_back(std::move(e));
  }
  for (EventKind kind : {EventKind::DesktopAfk, EventKind::DesktopWindow, EventKind::DesktopCall,
                         EventKind::Place}) {
    const auto of = of_kind(events, kind);
    ASSERT_FALSE(of.empty());
    for (std::size_t i = 1; i < of.size(); ++i) {
      EXPECT_EQ(of[i].started_at_ms, of[i - 1].started_at_ms + of[i - 1].duration_ms)
          << describe(of[i]);
    }
  }
}

// A day set back used to record nothing for a day: past slew, tracking goes on from the new
// time, also when the step is longer than the run has lasted.
TEST_F(Tracker, ClockStepBackBeyondSlewTracksFromTheNewTime) {
  struct Case {
    std::int64_t step;
    bool beyond_slew;
  };
  constexpr std::int64_t kAge = 2 * 3600000;
  for (const Case c : {Case{kClockSlewMs, false}, Case{kClockSlewMs + 1, true}, Case{3600000, true},
                       Case{86400000, true}}) {
    SCOPED_TRACE(c.step);
    tracker = ActivityTracker(T, keywords(), privacy(), StoredPause{});
    tracker.running = true;
    run(T, T + kAge);
    log::ScopedCapture capture;
    const std::int64_t back = T + kAge - c.step;
    const auto windows = of_kind(run(back, back + 300000), EventKind::DesktopWindow);
    ASSERT_FALSE(windows.empty());
    const std::string warning =
        fmt::format("the clock stepped back by {} ms; tracking goes on from the new time", c.step);
    EXPECT_EQ(capture->contains(warning), c.beyond_slew);
    if (c.beyond_slew) {
      EXPECT_EQ(windows.front().started_at_ms, back);
      EXPECT_LE(tracker.run_start_ms, back);
      std::int64_t end = back;
      for (const ActivityEvent& e : windows) {
        EXPECT_EQ(e.started_at_ms, end);
        end = e.started_at_ms + e.duration_ms;
      }
      EXPECT_GE(end, back + 240000);
    } else {
      // Within slew the new events start where the recorded ones ended.
      EXPECT_EQ(windows.front().started_at_ms, T + kAge);
    }
  }
}

TEST_F(Tracker, SleepGapEndingAfterNowStopsAtNow) {
  run(T, T + 10000);
  // The clock went back after waking, so the platform's wake time lies ahead of now.
  desk.presence.gaps.push_back(SleepGap{T + 12000, T + 7200000});
  const TrackerObservation obs = desk.observe(tracker, T + 15000);
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopAfk)),
            (Texts{"afk:active@10000000+10000", "afk:asleep@10012000+3000"}));
}

TEST_F(Tracker, CallDecision) {
  struct Case {
    const char* what;
    MediaUse media;
    bool recording;
    FocusedWindow front;
    std::optional<DesktopCallData> call;
  };
  const FocusedWindow editor{"Xcode", "main.cpp", 1};
  const FocusedWindow meet{"Google Chrome", "Standup - meet.google.com", 1};
  const FocusedWindow docs{"Google Chrome", "Plan - docs.google.com", 1};
  const FocusedWindow private_meet{"Safari", "Sync - mail.example.com", 1};
  const Case cases[] = {
      {"meeting app",
       {{"Zoom"}, true, false, true},
       false,
       editor,
       DesktopCallData{"zoom", true, false}},
      {"voice note, inexact list", {{"Zoom"}, true, false, false}, true, editor, std::nullopt},
      {"voice note, inexact list, camera",
       {{"Zoom"}, true, true, false},
       true,
       editor,
       DesktopCallData{"zoom", false, true}},
      {"voice note, exact list",
       {{"Zoom"}, true, false, true},
       true,
       editor,
       DesktopCallData{"zoom", true, false}},
      {"meeting site in front",
       {{}, true, false, false},
       false,
       meet,
       DesktopCallData{"google chrome", true, false}},
      {"another site in front", {{}, true, false, false}, false, docs, std::nullopt},
      {"exact list names a browser",
       {{"Google Chrome"}, true, false, true},
       false,
       editor,
       DesktopCallData{"google chrome", true, false}},
      {"meeting app before browser",
       {{"Google Chrome", "Microsoft Teams"}, true, true, true},
       false,
       editor,
       DesktopCallData{"microsoft teams", true, true}},
      {"exact list without a meeting app",
       {{"Music"}, true, false, true},
       false,
       meet,
       std::nullopt},
      {"nothing in use", {{"Zoom"}, false, false, true}, false, editor, std::nullopt},
      {"inexact list, not a browser in front",
       {{}, true, false, false},
       false,
       FocusedWindow{"meet.google.com", "", 1},
       std::nullopt},
      {"excluded app", {{"zoom.us"}, true, false, true}, false, editor, std::nullopt},
      {"private app",
       {{"Discord"}, true, false, true},
       false,
       editor,
       DesktopCallData{"private", true, false}},
      {"private host of the browser in front",
       {{"Safari"}, true, false, true},
       false,
       private_meet,
       DesktopCallData{"private", true, false}},
  };
  for (const Case& c : cases) {
    ActivityTracker t(T, {}, privacy(), {});
    t.running = true;
    desk.media.answer = c.media;
    desk.window.answer = std::optional<FocusedWindow>(c.front);
    const TrackerObservation obs = desk.observe(t, T, c.recording);
    ASSERT_EQ(t.call_span.current.has_value(), c.call.has_value()) << c.what;
    if (c.call) {
      EXPECT_EQ(t.call_span.current->value, *c.call) << c.what;
    }
    EXPECT_TRUE(obs.failures.empty()) << c.what;
  }
}

TEST_F(Tracker, CallFailureClosesTheCall) {
  desk.media.answer = MediaUse{{"Zoom"}, true, false, true};
  desk.observe(tracker, T);
  desk.media.answer = std::unexpected(kFailure);
  const TrackerObservation obs = desk.observe(tracker, T + 10000);
  EXPECT_EQ(obs.failures, (std::vector<SourceFailure>{{2, kFailure}}));
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopCall)),
            (Texts{"call:zoom mic@10000000+10000"}));
}

TEST_F(Tracker, PlaceMatching) {
  struct Case {
    const char* what;
    PlaceList places;
    std::expected<WifiReading, PlatformError> reading;
    std::optional<std::string> place;
    bool probed;
    std::optional<WifiReading> last_wifi;
  };
  const WifiReading home{"Home", LocationAccess::Granted};
  const WifiReading office{"Office", LocationAccess::Granted};
  const WifiReading cafe{"Cafe", LocationAccess::Granted};
  const WifiReading hidden{std::nullopt, LocationAccess::Denied};
  const Case cases[] = {
      {"first place in list order", places_on(), home, kHome, true, home},
      {"second place", places_on(), office, kOffice, true, office},
      {"exact names only", places_on(), WifiReading{"home", LocationAccess::Granted}, std::nullopt,
       true, WifiReading{"home", LocationAccess::Granted}},
      {"unknown network", places_on(), cafe, std::nullopt, true, cafe},
      {"no network name", places_on(), hidden, std::nullopt, true, hidden},
      {"failure", places_on(), std::unexpected(kFailure), std::nullopt, true, std::nullopt},
      {"detection off", PlaceList{places_on().places, false}, home, std::nullopt, false,
       std::nullopt},
      {"no places", PlaceList{{}, true}, home, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    ActivityTracker t(T, {}, {}, {});
    t.running = true;
    tracker_set_places(t, c.places, T);
    t.last_wifi = WifiReading{"Old", LocationAccess::Granted};
    desk.place.answer = c.reading;
    desk.take_calls();
    const TrackerObservation obs = desk.observe(t, T);
    EXPECT_EQ(count_calls(desk.take_calls(), "current_wifi"), c.probed ? 1 : 0) << c.what;
    ASSERT_EQ(t.place_span.current.has_value(), c.place.has_value()) << c.what;
    if (c.place) {
      EXPECT_EQ(t.place_span.current->value, (PlaceEventData{*c.place, PlaceVia::Wifi})) << c.what;
    }
    EXPECT_EQ(t.last_wifi, c.last_wifi) << c.what;
    EXPECT_EQ(obs.failures.size(), c.reading ? 0u : 1u) << c.what;
  }
}

TEST_F(Tracker, SwitchingPlacesOnIsDueAtOnce) {
  tracker_set_places(tracker, PlaceList{}, T);
  run(T, T + 5000);
  EXPECT_EQ(count_calls(desk.take_calls(), "current_wifi"), 0);
  EXPECT_EQ(tracker.place_timer.next_due_ms, T + 30000);

  EXPECT_EQ(tracker_set_places(tracker, places_on(), T + 7000), T + 7000);
  const TrackerObservation obs = desk.observe(tracker, T + 7000);
  EXPECT_EQ(desk.take_calls(), (Texts{"current_wifi"}));
  EXPECT_EQ(obs.next_due_ms, T + 10000);
  EXPECT_TRUE(tracker.place_span.current);

  // An earlier next-due time is kept; switching off forgets the reading and closes the place.
  EXPECT_EQ(tracker_set_places(tracker, PlaceList{places_on().places, false}, T + 50000),
            T + 37000);
  EXPECT_FALSE(tracker.last_wifi);
  const auto events = of_kind(run(T + 10000, T + 40000), EventKind::Place);
  EXPECT_EQ(describe(events), (Texts{"place:" + std::string(kHome) + "|wifi@10007000+33000"}));
}

TEST_F(Tracker, LockCheckpointOncePerLockedPeriod) {
  desk.media.answer = MediaUse{{"Zoom"}, false, true, true};
  run(T + 1000, T + 21000);  // the checkpoint ran at T + 1000

  desk.presence.state = SessionState::Locked;
  TrackerObservation obs = desk.observe(tracker, T + 26000);
  EXPECT_TRUE(obs.flush);
  EXPECT_TRUE(tracker.lock_checkpointed);
  EXPECT_EQ(describe(obs.events),
            (Texts{"afk:active@10001000+25000", "window:xcode||-|1@10001000+25000",
                   "call:zoom camera@10001000+25000",
                   "place:" + std::string(kHome) + "|wifi@10001000+25000"}));

  obs = desk.observe(tracker, T + 31000);
  EXPECT_FALSE(obs.flush);
  EXPECT_TRUE(obs.events.empty());

  desk.presence.state = SessionState::Asleep;  // still away: no second checkpoint
  EXPECT_FALSE(desk.observe(tracker, T + 36000).flush);

  desk.presence.state = std::unexpected(kFailure);
  desk.observe(tracker, T + 41000);
  EXPECT_FALSE(tracker.lock_checkpointed);
  desk.presence.state = SessionState::Locked;
  EXPECT_TRUE(desk.observe(tracker, T + 46000).flush);
}

TEST_F(Tracker, LockFirstSeenAfterAStallDoesNotStretchStaleSpans) {
  // Lid closed: lock and sleep came at once, and the first step after waking sees the lock
  // before the call and place spans are sampled again.
  desk.media.answer = MediaUse{{"Zoom"}, true, false, true};
  run(T, T + 30000);
  desk.presence.state = SessionState::Locked;
  desk.presence.gaps.push_back(SleepGap{T + 32000, T + 3 * 3600000});
  const TrackerObservation obs = desk.observe(tracker, T + 3 * 3600000 + 1000);
  const auto calls = of_kind(obs.events, EventKind::DesktopCall);
  const auto places = of_kind(obs.events, EventKind::Place);
  EXPECT_EQ(describe(calls), (Texts{"call:zoom mic@10000000+30000"}));
  EXPECT_EQ(describe(places), (Texts{"place:" + std::string(kHome) + "|wifi@10000000+30000"}));
}

TEST_F(Tracker, EventAndFailureOrder) {
  desk.media.answer = MediaUse{{"Zoom"}, true, false, true};
  desk.presence.idle = 5000;
  run(T + 1000, T + 46000);  // off phase: the checkpoint is next due at T + 61000
  // Window, call and place change; presence goes on and is cut by the checkpoint.
  desk.window.show("Terminal");
  desk.media.answer = MediaUse{{"Zoom"}, true, true, true};
  desk.place.answer = WifiReading{"Office", LocationAccess::Granted};
  TrackerObservation obs = desk.observe(tracker, T + 61000);
  EXPECT_EQ(
      describe(obs.events),
      (Texts{"window:xcode||-|1@10001000+60000", "call:zoom mic@10001000+60000",
             "place:" + std::string(kHome) + "|wifi@10001000+60000", "afk:active@10001000+55000"}));

  // Everything fails at once.
  run(T + 66000, T + 86000);
  desk.presence.state = std::unexpected(PlatformError::unavailable("state"));
  desk.window.fail(PlatformError::unavailable("window"));
  desk.media.answer = std::unexpected(PlatformError::unavailable("media"));
  desk.place.answer = std::unexpected(PlatformError::unavailable("wifi"));
  obs = desk.observe(tracker, T + 91000);
  std::vector<std::uint8_t> sources;
  for (const SourceFailure& f : obs.failures) sources.push_back(f.source);
  EXPECT_EQ(sources, (std::vector<std::uint8_t>{1, 0, 2, 3}));
  EXPECT_EQ(describe(obs.events),
            (Texts{"afk:active@10056000+25000", "window:terminal||-|1@10061000+30000",
                   "call:zoom mic camera@10061000+30000",
                   "place:" + std::string(kOffice) + "|wifi@10061000+30000"}));
}

TEST_F(Tracker, CloseAllEmptiesEverySpan) {
  desk.media.answer = MediaUse{{"Zoom"}, true, false, true};
  desk.presence.idle = 2000;
  run(T, T + 10000);
  const auto events = tracker_close_all(tracker, T + 12000);
  EXPECT_EQ(describe(events), (Texts{"afk:active@10000000+8000", "window:xcode||-|1@10000000+12000",
                                     "call:zoom mic@10000000+12000",
                                     "place:" + std::string(kHome) + "|wifi@10000000+12000"}));
  EXPECT_EQ(tracker.window_span, OpenSpan<DesktopWindowData>{});
  EXPECT_EQ(tracker.presence_span, PresenceSpan{});
  EXPECT_EQ(tracker.call_span, OpenSpan<DesktopCallData>{});
  EXPECT_EQ(tracker.place_span, OpenSpan<PlaceEventData>{});
  EXPECT_FALSE(tracker.last_window);
  EXPECT_FALSE(tracker.session_state);
  EXPECT_TRUE(tracker_close_all(tracker, T + 13000).empty());
}

TEST_F(Tracker, SleepGapBeforeThePresenceSample) {
  desk.presence.idle = 30000;
  run(T, T + 60000);
  desk.presence.idle = 0;
  desk.presence.gaps.push_back(SleepGap{T + 62000, T + 600000});
  const TrackerObservation obs = desk.observe(tracker, T + 600500);
  // The checkpoint at T + 60000 cut the active status at its last input, T + 30000.
  EXPECT_EQ(describe(of_kind(obs.events, EventKind::DesktopAfk)),
            (Texts{"afk:afk@10030000+30000", "afk:asleep@10062000+538000"}));
  EXPECT_EQ(tracker.presence_span.current,
            (PresenceCurrent{AfkStatus::Active, T + 600500, T + 600500}));
}

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(TrackerTimer, DueAndRearm) {
  struct Case {
    const char* what;
    TrackerTimer timer;
    std::int64_t now;
    bool due;
    std::int64_t rearmed;
  };
  const Case cases[] = {
      {"due now", {1000, 5000}, 1000, true, 6000},
      {"overdue", {1000, 5000}, 90000, true, 95000},
      {"not yet", {6000, 5000}, 1001, false, 6001},
      {"one interval ahead", {6000, 5000}, 1000, false, 6000},
      {"clock went back", {6001, 5000}, 1000, true, 6000},
      {"clock went back an hour", {3601000, 5000}, 1000, true, 6000},
      {"re-arm saturates", {kMax - 10, 5000}, kMax - 3, true, kMax},
      {"saturated and waiting", {kMax, 5000}, kMax - 1, false, kMax},
      {"saturated and due", {kMax, 5000}, kMax, true, kMax},
      {"far in the past", {kMin, 60000}, kMin + 1, true, kMin + 60001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timer_due(c.timer, c.now), c.due) << c.what;
    TrackerTimer timer = c.timer;
    timer_rearm(timer, c.now);
    EXPECT_EQ(timer.next_due_ms, c.rearmed) << c.what;
    EXPECT_EQ(timer.interval_ms, c.timer.interval_ms) << c.what;
  }
}

TEST(EventsClipBefore, CutsAndDrops) {
  auto at = [](std::int64_t start, std::int64_t duration) {
    return ActivityEvent{DesktopAfkData{AfkStatus::Active}, start, duration};
  };
  const std::vector<ActivityEvent> events = {at(0, 100),  at(50, 100), at(100, 50),
                                             at(200, 10), at(90, 10),  at(99, 2)};
  EXPECT_EQ(events_clip_before(events, 100),
            (std::vector<ActivityEvent>{at(100, 50), at(100, 50), at(200, 10), at(100, 1)}));
  EXPECT_EQ(events_clip_before(events, -1), events);
  EXPECT_TRUE(events_clip_before(events, 1000).empty());
}

}  // namespace
}  // namespace uvy
