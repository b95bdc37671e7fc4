#include "app/tracking/tracker_status_command.hpp"

namespace uvy::app {

TrackerStatus tracker_status_snapshot(const AppState& state, bool accessibility_granted) {
  if (!state.tracker.status) return initial_tracker_status(accessibility_granted);
  auto locked = state.tracker.status->lock();
  if (!locked) return initial_tracker_status(accessibility_granted);
  return **locked;
}

json::Value tracker_status_answer(const AppState& state, bool accessibility_granted) {
  json::Value answer = json::Value::object();
  answer["tracker"] = tracker_status_json(tracker_status_snapshot(state, accessibility_granted));
  answer["upload"] = upload_status_json(
      state.upload_status ? upload_status_snapshot(*state.upload_status) : UploadStatus{});
  return answer;
}

}  // namespace uvy::app
