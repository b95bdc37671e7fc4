#pragma once

#include <memory>

#include "app/api/app_api_client.hpp"
#include "app/lib/base/shared_outbox.hpp"
#include "app/lib/base/tracker_message.hpp"
#include "app/lib/base/upload_status.hpp"

namespace uvy::app {

// The managed application state (state key "state"), made at the end of the setup step: how the
// commands, the menu-bar menu and the exit hook reach the tracker, the upload status, the outbox
// and the service. Each field guards itself.
struct AppState {
  TrackerHandle tracker;
  SharedUploadStatus upload_status;
  SharedOutbox outbox;
  std::shared_ptr<AppApiClient> api;
};

}  // namespace uvy::app
