#pragma once

#include <memory>

#include "app/api/app_api_client.hpp"
#include "app/lib/base/named_thread.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "platform/shell/app.hpp"

namespace uvy::app {

// The meeting step of the setup: opens "meetings.sqlite3" in the data folder (WAL) and prepares
// it, creates MeetingCapture with the watch from the settings, starts the captions thread (a
// failure is logged and start-up goes on) and the meeting upload loop, builds the meeting window
// and manages the capture. A store that cannot be opened stops start-up.
shell::Result<std::shared_ptr<MeetingCapture>> setup_meeting_capture(
    const shell::AppHandle& app, const MeetingWatch& watch, std::shared_ptr<AppApiClient> api,
    const ThreadSpawner& spawn = spawn_named_thread);

}  // namespace uvy::app
