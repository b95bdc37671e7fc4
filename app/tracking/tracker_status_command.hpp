#pragma once

#include "app/lib/base/app_state.hpp"
#include "app/lib/base/tracker_status.hpp"
#include "core/json/reader.hpp"

namespace uvy::app {

// A copy of the tracker's shared status; a poisoned lock reads as the initial status.
TrackerStatus tracker_status_snapshot(const AppState& state, bool accessibility_granted);

// The answer of `tracker_status`: {"tracker": TrackerStatus, "upload": UploadStatus}.
json::Value tracker_status_answer(const AppState& state, bool accessibility_granted);

}  // namespace uvy::app
