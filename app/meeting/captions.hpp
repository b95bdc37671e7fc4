#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "app/lib/base/named_thread.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "host/event_sink.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/sleeper.hpp"

// The captions thread "uvy-captions": it owns the meeting status, obeys the meeting commands and
// the account-claim task, and publishes each new status to the meeting window. This platform has
// no source of calls or captions, so no call is ever found and no captions are read.
namespace uvy::app {

inline constexpr std::string_view kCaptionsThreadName = "uvy-captions";
inline constexpr std::string_view kMeetingStateEvent = "meeting://state";
inline constexpr std::int64_t kCallScanIntervalMs = 5000;

// What the thread owns; nobody else touches it.
struct CaptionsState {
  MeetingWatch watch;
  bool signed_in = false;
  // The status fields; "offer" and "captions" are worked out when publishing.
  MeetingStatus fields;
  std::int64_t next_scan_at = 0;
};

struct CaptionsContext {
  std::shared_ptr<host::EventSink> events;
  std::shared_ptr<MeetingStatusSlot> status;
  // The one-second waits run on its monotonic time line.
  std::shared_ptr<runtime::Sleeper> sleeper;
  runtime::WallClock clock = runtime::system_wall_clock();
};

// The status as published: "offer" is the negation of `on`.
MeetingStatus meeting_status_of(const CaptionsState& state, bool on);

// Stores the status in the slot (skipped when that lock is poisoned) and emits "meeting://state"
// to the meeting window.
void publish_meeting_status(const CaptionsContext& context, const CaptionsState& state, bool on);

// The apps a call is looked for in: with capture on, Teams and Zoom as switched; with it off,
// none once capture was offered, else both.
std::vector<MeetingApp> watched_meeting_apps(const MeetingWatch& watch);

// Applies one message.
void captions_handle(const CaptionsContext& context, CaptionsState& state, CaptionsMessage message);
// One scan, due each second while signed in.
void captions_scan(const CaptionsContext& context, CaptionsState& state);

// The thread's body: runs until every sender is gone.
void captions_thread(runtime::Receiver<CaptionsMessage> receiver, CaptionsContext context,
                     MeetingWatch watch);

// Starts the thread; when it cannot start, logs the failure and gives false, and the receiver
// goes with it, so every later send fails.
bool start_captions_thread(runtime::Receiver<CaptionsMessage> receiver, CaptionsContext context,
                           MeetingWatch watch, const ThreadSpawner& spawn = spawn_named_thread);

}  // namespace uvy::app
