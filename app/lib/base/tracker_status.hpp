#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/os/probes.hpp"
#include "platform/runtime/guarded.hpp"

namespace uvy::app {

enum class TrackerState : std::uint8_t { Tracking, Paused, Disabled };

std::string_view tracker_state_text(TrackerState state);
std::string_view session_state_text(SessionState state);

// What the tracker last published: sent as "tracker://status" and read by the commands.
struct TrackerStatus {
  TrackerState state = TrackerState::Disabled;
  std::optional<std::int64_t> paused_until_ms;  // while the pause record is paused
  std::optional<SessionState> session;          // only while tracking with a run open
  std::optional<std::string> focused_app;       // the same, and never an excluded application
  bool accessibility_granted = false;
  std::uint64_t pending_events = 0;
  std::vector<std::string> source_errors;  // "{source}: {error}" per failure of the last pass

  bool operator==(const TrackerStatus&) const = default;
};

// The value before the first status step, and what a poisoned status lock reads as.
TrackerStatus initial_tracker_status(bool accessibility_granted);

// {"state", "paused_until_ms", "session", "focused_app", "accessibility_granted",
// "pending_events", "source_errors"} in that order.
json::Value tracker_status_json(const TrackerStatus& status);
json::Value source_errors_json(const std::vector<std::string>& errors);

using SharedTrackerStatus = std::shared_ptr<runtime::Guarded<TrackerStatus>>;

}  // namespace uvy::app
