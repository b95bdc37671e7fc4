#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/events/event.hpp"
#include "core/os/probes.hpp"
#include "core/tracker/tracker.hpp"

// Probes that answer what a test last set and record every call, in one shared log, so that a
// test can check which probes a step called and in what order.
namespace uvy::testing {

using CallLog = std::vector<std::string>;

class ScriptedWindow final : public WindowProbe {
 public:
  explicit ScriptedWindow(CallLog& log) : log_(log) {}

  void show(std::string app, std::string title = {}, std::uint8_t monitor = 1) {
    answer = std::optional<FocusedWindow>(FocusedWindow{std::move(app), std::move(title), monitor});
  }
  void nothing_in_front() { answer = std::optional<FocusedWindow>(); }
  void fail(PlatformError error) { answer = std::unexpected(error); }

  std::expected<std::optional<FocusedWindow>, PlatformError> focused_window() override {
    log_.push_back("focused_window");
    return answer;
  }
  std::expected<std::vector<VisibleWindow>, PlatformError> visible_windows() override {
    log_.push_back("visible_windows");
    return std::vector<VisibleWindow>{};
  }

  std::expected<std::optional<FocusedWindow>, PlatformError> answer =
      std::optional<FocusedWindow>();

 private:
  CallLog& log_;
};

class ScriptedPresence final : public PresenceProbe {
 public:
  explicit ScriptedPresence(CallLog& log) : log_(log) {}

  std::expected<std::int64_t, PlatformError> idle_ms() override {
    log_.push_back("idle_ms");
    return idle;
  }
  std::expected<SessionState, PlatformError> session_state() override {
    log_.push_back("session_state");
    return state;
  }
  std::optional<SleepGap> take_sleep_gap() override {
    log_.push_back("take_sleep_gap");
    if (gaps.empty()) return std::nullopt;
    const SleepGap gap = gaps.front();
    gaps.pop_front();
    return gap;
  }

  std::expected<std::int64_t, PlatformError> idle = 0;
  std::expected<SessionState, PlatformError> state = SessionState::Active;
  std::deque<SleepGap> gaps;

 private:
  CallLog& log_;
};

class ScriptedMedia final : public MediaProbe {
 public:
  explicit ScriptedMedia(CallLog& log) : log_(log) {}

  std::expected<MediaUse, PlatformError> media_use() override {
    log_.push_back("media_use");
    return answer;
  }

  std::expected<MediaUse, PlatformError> answer = MediaUse{};

 private:
  CallLog& log_;
};

class ScriptedPlace final : public PlaceProbe {
 public:
  explicit ScriptedPlace(CallLog& log) : log_(log) {}

  std::expected<WifiReading, PlatformError> current_wifi() override {
    log_.push_back("current_wifi");
    return answer;
  }

  std::expected<WifiReading, PlatformError> answer = WifiReading{};

 private:
  CallLog& log_;
};

// The four probes of one desktop.
struct ScriptedDesktop {
  CallLog log;
  ScriptedWindow window{log};
  ScriptedPresence presence{log};
  ScriptedMedia media{log};
  ScriptedPlace place{log};

  TrackerObservation observe(ActivityTracker& tracker, std::int64_t now, bool recording = false) {
    return tracker_observe(tracker, window, presence, media, place, now, recording);
  }
  // The calls made since the last time this was asked.
  CallLog take_calls() { return std::exchange(log, {}); }
};

// A short text form of an event, for readable expectations: "kind:payload@start+duration".
std::string describe(const ActivityEvent& event);
std::vector<std::string> describe(const std::vector<ActivityEvent>& events);

}  // namespace uvy::testing
