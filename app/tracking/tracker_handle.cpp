#include "app/tracking/tracker_handle.hpp"

#include <utility>

namespace uvy::app {

void wake_tracker(const TrackerSender& sender) { (void)sender.send(tracker_msg::SampleNow{}); }

void wake_tracker_once(TrackerSender sender) { wake_tracker(sender); }

void tracker_stop(const TrackerSender& sender, runtime::Sleeper& sleeper) {
  auto [reply, ack] = runtime::oneshot<TrackerStopped>();
  if (!sender.send(tracker_msg::Shutdown{std::move(reply)})) return;
  (void)ack.wait_for(sleeper, kTrackerStopWait);
}

std::optional<TrackerStatus> tracker_resume(const TrackerSender& sender,
                                            runtime::Sleeper& sleeper) {
  return tracker_ask_status(sender, sleeper, [](StatusReply reply) -> TrackerMessage {
    return tracker_msg::Resume{std::move(reply)};
  });
}

}  // namespace uvy::app
