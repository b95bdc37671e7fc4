#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/lib/base/tracker_status.hpp"
#include "core/tracker/places.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"

// What the rest of the application asks of the tracker thread. Every change of tracker state
// from outside arrives as one of these, applied between two passes in arrival order.
namespace uvy::app {

using StatusReply = runtime::OneshotSender<TrackerStatus>;

// The empty acknowledgement of Shutdown.
struct TrackerStopped {};

namespace tracker_msg {

// Sample presence, window, calls and place at once (sleep, wake, lock and unlock do this).
struct SampleNow {};
// Pause until the time (at most 48 h ahead; none: 48 h ahead), then answer the status.
struct PauseUntil {
  std::optional<std::int64_t> until_ms;
  StatusReply reply;
};
struct PauseFor {
  StatusReply reply;
  std::int64_t duration_ms = 0;
};
struct Resume {
  StatusReply reply;
};
// The service's tracking settings as the upload cycle read them.
struct ServerTracking {
  std::optional<std::int64_t> changed_at_ms;
  bool paused = false;
};
// The service took the pushed paused flag.
struct PauseSynced {
  bool paused = false;
};
// Answers none when no local change is pending, else the paused flag to push.
struct PendingPause {
  runtime::OneshotSender<std::optional<bool>> reply;
};
// Lists already normalised by compile_privacy_rules.
struct SetPrivacy {
  StatusReply reply;
  std::vector<std::string> excluded;
  std::vector<std::string> private_;
};
// The list exactly as the front end gave it.
struct SetKeywords {
  std::vector<std::string> keywords;
};
struct SetPlaces {
  std::vector<WifiPlace> places;
  bool on = false;
};
// The account whose outbox later events go to; none while signed out.
struct SetOwner {
  std::optional<StatusReply> reply;
  std::optional<std::string> owner;
};
struct Flush {};
struct Shutdown {
  runtime::OneshotSender<TrackerStopped> reply;
};

}  // namespace tracker_msg

// In this order: the index is the message's number.
using TrackerMessage =
    std::variant<tracker_msg::SampleNow, tracker_msg::PauseUntil, tracker_msg::PauseFor,
                 tracker_msg::Resume, tracker_msg::ServerTracking, tracker_msg::PauseSynced,
                 tracker_msg::PendingPause, tracker_msg::SetPrivacy, tracker_msg::SetKeywords,
                 tracker_msg::SetPlaces, tracker_msg::SetOwner, tracker_msg::Flush,
                 tracker_msg::Shutdown>;

using TrackerSender = runtime::Sender<TrackerMessage>;
using TrackerReceiver = runtime::Receiver<TrackerMessage>;

// Returned by tracker_start and kept in AppState; copies share the channel and the status.
struct TrackerHandle {
  TrackerSender sender;
  SharedTrackerStatus status;
};

}  // namespace uvy::app
