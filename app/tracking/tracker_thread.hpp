#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/lib/base/named_thread.hpp"
#include "app/lib/base/recording_flag.hpp"
#include "app/lib/base/shared_outbox.hpp"
#include "app/lib/base/tracker_message.hpp"
#include "app/platform/macos/media.hpp"
#include "app/platform/macos/presence.hpp"
#include "app/platform/macos/wifi.hpp"
#include "app/platform/macos/window.hpp"
#include "app/settings/local_settings.hpp"
#include "core/outbox/outbox.hpp"
#include "core/tracker/tracker.hpp"
#include "host/event_sink.hpp"
#include "platform/os/desktop.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/wake_signal.hpp"

// The thread "uvy-tracker": it owns the tracker state, samples the desktop at most 5 s apart,
// stores the events for the signed-in account, publishes its status and obeys its messages.
namespace uvy::app {

inline constexpr std::string_view kTrackerThreadName = "uvy-tracker";
inline constexpr std::string_view kTrackingLogTarget = "uvy_desktop_lib::tracking";
inline constexpr std::string_view kTrackerStatusEvent = "tracker://status";
inline constexpr std::int64_t kLongestWaitMs = 5000;

inline constexpr std::string_view kPendingEventsQuery =
    "SELECT COALESCE(SUM(uploaded_at_ms IS NULL), 0), COALESCE(SUM(uploaded_at_ms IS NOT NULL), "
    "0)\nFROM outbox_events";

// Writes one key of the settings store (settings_save_key); failures are logged there.
using SaveSetting = std::function<void(std::string_view key, json::Value value)>;

// The application around the tracker: the desktop it samples and the shell it reports to.
struct TrackerEnv {
  os::DesktopServices desktop;  // must outlive the thread
  SharedPresenceState presence = shared_presence_state();
  std::shared_ptr<host::EventSink> events;
  SaveSetting save_setting;
  // The monotonic time line of the waits between passes.
  std::shared_ptr<runtime::Sleeper> sleeper;
  runtime::WallClock clock = runtime::system_wall_clock();
  std::optional<os::Pid> own_pid;  // none: this process's
  ThreadSpawner spawn = spawn_named_thread;
};

struct TrackerContext {
  ActivityTracker tracker;
  StoredPause last_saved_pause;  // the value last written under "pause"
  TrackerEnv env;
  std::vector<SourceFailure> last_failures;
  std::optional<std::string> owner;
  // The paused flag the service last took from this device, until it shows another.
  std::optional<bool> pause_accepted;
  std::optional<WifiStatus> last_wifi;
  SharedOutbox outbox;
  runtime::WakeSignal upload_wake;
  SharedTrackerStatus status;
  RecordingFlag recording;

  MacWindowProbe window;
  MacPresenceProbe presence;
  MacMediaProbe media;
  MacPlaceProbe place;
};

// Starts the thread (detached). Of the settings it keeps the pause, the privacy lists, the
// keywords and the places.
std::expected<TrackerHandle, std::error_code> tracker_start(TrackerEnv env, SharedOutbox outbox,
                                                            runtime::WakeSignal upload_wake,
                                                            LocalSettings settings,
                                                            RecordingFlag recording);

// The thread's state at its start (rules compiled, start-up pause rule applied, not running).
std::unique_ptr<TrackerContext> make_tracker_context(TrackerEnv env, SharedOutbox outbox,
                                                     runtime::WakeSignal upload_wake,
                                                     SharedTrackerStatus status,
                                                     RecordingFlag recording,
                                                     const LocalSettings& settings);

// The thread's body; returns when the thread ends.
void tracker_loop(TrackerReceiver receiver, TrackerSender self,
                  std::unique_ptr<TrackerContext> ctx);

// One observation pass; returns the earliest next-due time.
std::int64_t tracker_pass(TrackerContext& ctx);

// Applies one message; false only for Shutdown.
bool handle_tracker_message(TrackerContext& ctx, TrackerMessage message);

// Appends the events for the current owner, or logs why not.
void store_events(TrackerContext& ctx, const std::vector<ActivityEvent>& events);

// The status step after every pass and message.
TrackerStatus publish_tracker_status(TrackerContext& ctx, std::int64_t now);

// "window", "idle", "microphone and camera", "Wi-Fi".
std::string_view source_name(std::uint8_t source);

}  // namespace uvy::app
