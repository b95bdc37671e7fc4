#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/app_api_client.hpp"
#include "app/lib/base/shared_outbox.hpp"
#include "app/lib/base/tracker_message.hpp"
#include "app/lib/base/upload_status.hpp"
#include "host/event_sink.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/random.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/runtime/wake_signal.hpp"

namespace uvy::runtime {
class Runtime;
}
namespace uvy::shell {
class AppHandle;
}

// The upload loop: moves the tracker's events from the outbox to the service and keeps the pause
// in step with it, one cycle per wake-up, with a jittered exponential retry after a failure.
namespace uvy::app {

inline constexpr std::string_view kUploadLogTarget = "uvy_desktop_lib::upload";
inline constexpr std::uint64_t kUploadBatchEvents = 500;
inline constexpr std::size_t kUploadBatchBytes = 3145728;
inline constexpr int kUploadPassesPerCycle = 200;
inline constexpr std::uint64_t kSettingsTimeoutMs = 30000;
inline constexpr std::uint64_t kEventsTimeoutMs = 120000;

// Owned by the loop's task alone.
struct UploadState {
  std::optional<std::int64_t> retry_at;  // no cycle runs before this time
  std::uint64_t batch_size = kUploadBatchEvents;
  std::uint32_t attempts = 0;  // consecutive failures, stopping at the largest u32
  bool refresh_tried = false;  // a refresh after a 401 to POST /v1/events, in this cycle
};

struct CycleOutcome {
  bool retry_scheduled = false;
  std::optional<std::string> error;

  bool operator==(const CycleOutcome&) const = default;
};

// A value uniform in [0, 1) from 53 random bits, drawn per failure; 0 when the source fails.
double random_unit(const runtime::RandomSource& random);

// Counts the failure and sets the retry: a delay between half and all of
// min(5000 * 2^attempts, 300000) ms, by `r` in [0, 1].
CycleOutcome upload_fail(UploadState& state, std::string error, std::int64_t now_ms, double r);

struct UploadContext {
  std::shared_ptr<AppApiClient> api;
  SharedOutbox outbox;
  TrackerSender tracker;
  SharedUploadStatus status;
  runtime::WakeSignal wake;
  // "upload://status" goes to every window through it; none: not emitted.
  std::shared_ptr<host::EventSink> events;
  runtime::WallClock clock = runtime::system_wall_clock();
  // The retry waits and the wait for the tracker's PendingPause answer.
  std::shared_ptr<runtime::Sleeper> sleeper;
  runtime::RandomSource random = runtime::system_random_source();
  // Tests shorten these.
  std::uint64_t settings_timeout_ms = kSettingsTimeoutMs;
  std::uint64_t events_timeout_ms = kEventsTimeoutMs;
};

// One cycle: settings pull, pause push, batches, purge.
boost::asio::awaitable<CycleOutcome> upload_cycle(const UploadContext& context, UploadState& state);

// Waits for the wake-up (or the retry time), runs a cycle and publishes the status; forever.
boost::asio::awaitable<void> upload_loop(UploadContext context);

// Starts the loop as a task nobody awaits and returns the shared status (made when the context
// has none).
SharedUploadStatus upload_start(runtime::Runtime& runtime, UploadContext context);

// The application's form: events through the shell, timers of the application's runtime.
SharedUploadStatus upload_start(const shell::AppHandle& app, std::shared_ptr<AppApiClient> api,
                                SharedOutbox outbox, const TrackerHandle& tracker,
                                runtime::WakeSignal wake);

}  // namespace uvy::app
