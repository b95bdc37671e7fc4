#pragma once

#include <chrono>
#include <optional>

#include "app/lib/base/tracker_message.hpp"
#include "platform/runtime/sleeper.hpp"

// The small senders around the tracker channel. The waiting ones block a plain thread (the main
// thread, a command's delivery thread), never one of the runtime's own threads.
namespace uvy::app {

inline constexpr std::chrono::seconds kTrackerReplyWait{5};
inline constexpr std::chrono::seconds kTrackerStopWait{2};

// Sends SampleNow; a tracker that has ended is ignored.
void wake_tracker(const TrackerSender& sender);
void wake_tracker_once(TrackerSender sender);

// Sends Shutdown and waits up to 2 s on `sleeper` for the acknowledgement; returns at once when
// the tracker has already ended. The outcome is not reported: the application exits anyway.
void tracker_stop(const TrackerSender& sender, runtime::Sleeper& sleeper);

// Sends Resume and waits up to 5 s; none when the tracker has ended, is silent or drops the reply.
std::optional<TrackerStatus> tracker_resume(const TrackerSender& sender, runtime::Sleeper& sleeper);

// Sends a message built around a fresh status reply and waits up to 5 s for the answer.
template <class Make>
std::optional<TrackerStatus> tracker_ask_status(const TrackerSender& sender,
                                                runtime::Sleeper& sleeper, Make make) {
  auto [reply, answer] = runtime::oneshot<TrackerStatus>();
  if (!sender.send(make(std::move(reply)))) return std::nullopt;
  auto status = answer.wait_for(sleeper, kTrackerReplyWait);
  if (!status) return std::nullopt;
  return std::move(*status);
}

}  // namespace uvy::app
