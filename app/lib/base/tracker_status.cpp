#include "app/lib/base/tracker_status.hpp"

namespace uvy::app {

std::string_view tracker_state_text(TrackerState state) {
  switch (state) {
    case TrackerState::Tracking:
      return "tracking";
    case TrackerState::Paused:
      return "paused";
    case TrackerState::Disabled:
      break;
  }
  return "disabled";
}

std::string_view session_state_text(SessionState state) {
  switch (state) {
    case SessionState::Active:
      return "active";
    case SessionState::Locked:
      return "locked";
    case SessionState::Asleep:
      break;
  }
  return "asleep";
}

TrackerStatus initial_tracker_status(bool accessibility_granted) {
  TrackerStatus status;
  status.accessibility_granted = accessibility_granted;
  return status;
}

json::Value source_errors_json(const std::vector<std::string>& errors) {
  json::Value list = json::Value::array();
  for (const auto& error : errors) list.push_back(error);
  return list;
}

json::Value tracker_status_json(const TrackerStatus& status) {
  json::Value out = json::Value::object();
  out["state"] = tracker_state_text(status.state);
  out["paused_until_ms"] =
      status.paused_until_ms ? json::Value(*status.paused_until_ms) : json::Value(nullptr);
  out["session"] =
      status.session ? json::Value(session_state_text(*status.session)) : json::Value(nullptr);
  out["focused_app"] = status.focused_app ? json::Value(*status.focused_app) : json::Value(nullptr);
  out["accessibility_granted"] = status.accessibility_granted;
  out["pending_events"] = status.pending_events;
  out["source_errors"] = source_errors_json(status.source_errors);
  return out;
}

}  // namespace uvy::app
