#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string_view>

#include "app/meeting/meeting_capture.hpp"
#include "app/settings/settings_store.hpp"
#include "platform/runtime/runtime.hpp"

// The bodies of the meeting commands that talk to the captions thread or read the shared meeting
// state. Argument reading and dispatch belong to the command surface.
namespace uvy::app {

inline constexpr std::string_view kCaptionsUnavailable = "captions_unavailable";
inline constexpr std::chrono::seconds kSwitchOnWait{10};

// `meeting_state`: never fails; poisoned parts answer their defaults.
json::Value meeting_state(MeetingCapture& capture);

// `meeting_switch_on`: asks the captions thread and waits for its reply on the blocking pool, at
// most 10 s on `sleeper`; "captions_unavailable" when the thread is gone or never started, or no
// reply came.
boost::asio::awaitable<std::expected<SwitchOnResult, std::string_view>> meeting_switch_on(
    runtime::Runtime& runtime, std::shared_ptr<MeetingCapture> capture, bool live_captions,
    std::shared_ptr<runtime::Sleeper> sleeper);

// `meeting_watch_set`: stores the watch, saves it under "meeting_capture", tells the captions
// thread and answers the watch.
json::Value meeting_watch_set(const SettingsStore& settings, MeetingCapture& capture,
                              const MeetingWatch& watch);
json::Value meeting_watch_set(const shell::AppHandle& app, MeetingCapture& capture,
                              const MeetingWatch& watch);

// `meeting_ignore`: tells the captions thread; answers null.
json::Value meeting_ignore(MeetingCapture& capture);

}  // namespace uvy::app
