#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/tracker/tracker.hpp"
#include "tests/core/tracker/scripted_probes.hpp"

namespace uvy {
namespace {

using testing::describe;
using Texts = std::vector<std::string>;

constexpr std::int64_t kStart = 1'700'000'000'000;
constexpr std::int64_t kDay = 86400000;
const PlatformError kFailure = PlatformError::unavailable("probe");

// A long random desktop session driven through the tracker as the tracker thread drives it:
// samples, sleeps, locks, pauses, owner changes and a clock that jumps both ways.
class Session {
 public:
  explicit Session(unsigned seed)
      : rng_(seed),
        tracker_(kStart, rules::compile_keyword_rules(Texts{"budget", "q3 report", "standup"}),
                 rules::compile_privacy_rules(Texts{"Slack", "bank.co.uk"},
                                              Texts{"Notes", "mail.example.com"}),
                 StoredPause{}) {
    tracker_.running = true;
    tracker_set_places(tracker_, places(true), now_);
  }

  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      change_desktop();
      handle_message();
      const std::int64_t before = now_;
      advance_clock();
      const TrackerObservation obs = desk_.observe(tracker_, now_, recording_);
      EXPECT_EQ(obs.next_due_ms, tracker_next_due(tracker_));
      take(obs.events);
      // Past slew, tracking goes on from the new time: what comes later may overlap what was
      // recorded under the old clock, never what is recorded under the new one.
      if (before - now_ > kClockSlewMs) eras_.emplace_back();
      if (::testing::Test::HasFailure()) return;
    }
    take(events_clip_before(tracker_close_all(tracker_, now_), tracker_.run_start_ms));
  }

  // Events of one kind never overlap within one era of the clock.
  void check_no_overlap() {
    for (auto& by_kind : eras_) {
      for (auto& events : by_kind) check_sorted_apart(events);
    }
  }

  void check_sorted_apart(std::vector<ActivityEvent>& events) {
    {
      std::ranges::sort(events, {}, &ActivityEvent::started_at_ms);
      for (std::size_t i = 1; i < events.size(); ++i) {
        ASSERT_GE(events[i].started_at_ms, events[i - 1].started_at_ms + events[i - 1].duration_ms)
            << describe(events[i - 1]) << " and " << describe(events[i]);
      }
    }
  }

  std::size_t event_count() const {
    std::size_t n = 0;
    for (const auto& by_kind : eras_) {
      for (const auto& events : by_kind) n += events.size();
    }
    return n;
  }

 private:
  int roll() { return std::uniform_int_distribution<int>(0, 99)(rng_); }
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng_);
  }
  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(from.size()) - 1))];
  }

  static PlaceList places(bool on) {
    return PlaceList{{WifiPlace{"6f1c2f4e-8a7b-4c1d-9e2f-3a4b5c6d7e8f", {"Home"}},
                      WifiPlace{"0b9a8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d", {"Office", "Home"}}},
                     on};
  }

  void take(const std::vector<ActivityEvent>& events) {
    for (const ActivityEvent& e : events) {
      EXPECT_GT(e.duration_ms, 0) << describe(e);
      EXPECT_GE(e.started_at_ms, tracker_.run_start_ms) << describe(e);
      EXPECT_TRUE(validate_event(e)) << describe(e);
      eras_.back()[e.data.index()].push_back(e);
    }
  }

  void change_desktop() {
    if (roll() < 15) {
      static const std::vector<std::pair<std::string, std::string>> windows = {
          {"Xcode", "Q3 report — budget.swift"},
          {"Google Chrome", "Standup - meet.google.com"},
          {"Google Chrome", "Plan - https://docs.google.com/d/1"},
          {"Safari", "Inbox - mail.example.com"},
          {"Safari", "Login · online.bank.co.uk"},
          {"Slack", "general"},
          {"Notes", "budget"},
          {"Terminal", ""},
          {"  ", "nameless"},
      };
      const int r = roll();
      if (r < 8) {
        desk_.window.nothing_in_front();
      } else if (r < 14) {
        desk_.window.fail(kFailure);
      } else {
        const auto& [app, title] = pick(windows);
        desk_.window.show(app, title, static_cast<std::uint8_t>(between(0, 20)));
      }
    }
    if (roll() < 15) {
      static const std::vector<std::int64_t> idles = {0,      0,      1000,   30000, 100000,
                                                      179999, 180000, 600000, -5};
      if (roll() < 5) {
        desk_.presence.idle = std::unexpected(kFailure);
      } else {
        desk_.presence.idle = pick(idles);
      }
    }
    if (roll() < 6) {
      const int r = roll();
      if (r < 60) {
        desk_.presence.state = SessionState::Active;
      } else if (r < 80) {
        desk_.presence.state = SessionState::Locked;
      } else if (r < 90) {
        desk_.presence.state = SessionState::Asleep;
      } else {
        desk_.presence.state = std::unexpected(kFailure);
      }
    }
    if (roll() < 10) {
      static const std::vector<MediaUse> uses = {
          {{}, false, false, true},
          {{"zoom.us"}, true, false, true},
          {{"Microsoft Teams"}, true, true, false},
          {{}, true, false, false},
          {{"Google Chrome"}, true, false, true},
          {{"Discord", "Safari"}, false, true, true},
          {{"Music"}, true, false, true},
      };
      if (roll() < 8) {
        desk_.media.answer = std::unexpected(kFailure);
      } else {
        desk_.media.answer = pick(uses);
      }
    }
    if (roll() < 5) {
      static const std::vector<WifiReading> readings = {
          {"Home", LocationAccess::Granted},
          {"Office", LocationAccess::Granted},
          {"Cafe", LocationAccess::Prompt},
          {std::nullopt, LocationAccess::Denied},
      };
      if (roll() < 10) {
        desk_.place.answer = std::unexpected(kFailure);
      } else {
        desk_.place.answer = pick(readings);
      }
    }
    if (roll() < 3) recording_ = !recording_;
  }

  // The run is closed the way the tracker thread closes it for a message.
  void close_run() {
    if (!tracker_.started) return;
    tracker_.started = false;
    tracker_.lock_checkpointed = false;
    take(events_clip_before(tracker_close_all(tracker_, now_), tracker_.run_start_ms));
  }

  void handle_message() {
    const int r = roll();
    if (r < 2) {  // the owner goes or comes back
      if (tracker_.running) close_run();
      tracker_.running = !tracker_.running;
    } else if (r < 4) {  // pause, until a time or without one
      const std::optional<std::int64_t> until =
          roll() < 50 ? std::optional<std::int64_t>(now_ + between(-10000, 4 * 3600000))
                      : std::nullopt;
      tracker_.pause = StoredPause{true, until, now_, true};
      close_run();
    } else if (r < 6) {  // resume
      tracker_.pause = StoredPause{false, std::nullopt, now_, true};
      for (TrackerTimer* timer :
           {&tracker_.presence_timer, &tracker_.calls_timer, &tracker_.place_timer}) {
        timer->next_due_ms = std::min(timer->next_due_ms, now_);
      }
    } else if (r < 8) {
      tracker_set_places(tracker_, places(roll() < 70), now_);
    } else if (r < 9) {  // an owner change closes and reopens the run
      close_run();
    }
  }

  void advance_clock() {
    const int r = roll();
    if (r < 60) {
      now_ += 5000;
    } else if (r < 72) {
      now_ += between(1, 4999);
    } else if (r < 82) {
      now_ += between(5001, 20000);
    } else if (r < 87) {
      now_ += between(60000, 300000);  // the thread stalled
    } else if (r < 89) {
      now_ += between(3600000, 5 * 3600000);
    } else if (r < 93) {
      now_ -= between(1, 10000);
    } else if (r < 95) {
      now_ -= between(60000, 2 * 3600000);
    } else {
      sleep();
    }
  }

  // The machine sleeps; the platform hands the period over once, at the first look after waking.
  void sleep() {
    const std::int64_t start = now_ + between(0, 3000);
    now_ = start + (roll() < 10 ? between(kDay, 10 * kDay) : between(60000, 4 * 3600000));
    desk_.presence.gaps.push_back(SleepGap{start, now_ - between(0, 2000)});
    now_ += between(0, 5000);
  }

  std::mt19937_64 rng_;
  std::int64_t now_ = kStart;
  bool recording_ = false;
  testing::ScriptedDesktop desk_;
  ActivityTracker tracker_;
  std::vector<std::array<std::vector<ActivityEvent>, 4>> eras_ =
      std::vector<std::array<std::vector<ActivityEvent>, 4>>(1);
};

TEST(TrackerProperty, RandomSessionsGiveValidEventsThatNeverOverlap) {
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE(seed);
    Session session(seed);
    session.run(4000);
    session.check_no_overlap();
    EXPECT_GT(session.event_count(), 100u);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace uvy
