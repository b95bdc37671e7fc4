#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/lib/base/recording_flag.hpp"
#include "platform/os/idle.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/sleeper.hpp"
#include "platform/shell/app.hpp"
#include "platform/shell/plugins/updater.hpp"

// When to look for an update, keeping a downloaded one until it may be installed, and
// installing it.
namespace uvy::app {

inline constexpr std::string_view kUpdatesLogTarget = "uvy_desktop_lib::updates";
inline constexpr std::string_view kTrayLogTarget = "uvy_desktop_lib::tray";

inline constexpr std::int64_t kUpdatePassMs = 60000;
inline constexpr std::int64_t kCheckAfterGoodMs = 14400000;
inline constexpr std::int64_t kCheckAfterFailedMs = 900000;
// An update that arrived this soon after the loop's start installs at once.
inline constexpr std::int64_t kStartWindowMs = 300000;
inline constexpr std::int64_t kIdleInstallMs = 600000;

struct DownloadedUpdate {
  shell::Update update;
  std::vector<std::uint8_t> bytes;
};

// Managed (as a shared pointer): the update waiting to be installed.
struct PendingUpdate {
  runtime::Guarded<std::optional<DownloadedUpdate>> slot;
};

enum class UpdateCheckResult : std::uint8_t { Failed = 0, Good = 1, Never = 2 };

struct UpdateSchedule {
  std::int64_t started_ms = 0;
  std::optional<std::int64_t> last_check_ms;
  UpdateCheckResult last_result = UpdateCheckResult::Never;
  std::optional<std::int64_t> pending_since_ms;
};

// What the loop and the installation need of the shell's updater and restart.
class UpdateBackend {
 public:
  virtual ~UpdateBackend() = default;
  // Builds an updater and asks it; the updater of a found update is kept for its download.
  virtual boost::asio::awaitable<shell::Result<std::optional<shell::Update>>> check() = 0;
  virtual boost::asio::awaitable<shell::Result<std::vector<std::uint8_t>>> download(
      const shell::Update& update) = 0;
  virtual shell::Result<void> install(const shell::Update& update,
                                      std::span<const std::uint8_t> bytes) = 0;
  // Returns only when the restart failed.
  virtual shell::Result<void> restart() = 0;
};

// The shell's updater plugin and restart.
std::shared_ptr<UpdateBackend> shell_update_backend(shell::AppHandle app);

// Seconds since the last input as the idle source reads it: the milliseconds (truncated,
// saturating, NaN as 0) and whether the reading may be used at all.
struct IdleReading {
  std::int64_t idle_ms = 0;
  bool usable = false;
};
IdleReading idle_reading_from_seconds(double seconds);

// Takes the waiting update and installs it; on success the application restarts and the call
// does not return. A failed installation puts the update back.
void install_pending_update(const shell::AppHandle& app);
// With `recording` and `sleeper`: the restart after a successful install waits, checking once a
// second, while a voice recording runs (the install itself can take a while).
void install_pending_update(const shell::AppHandle& app, UpdateBackend& backend,
                            const RecordingFlag& recording = {},
                            runtime::Sleeper* sleeper = nullptr);

// Adds "Restart to update" to the menu-bar menu, once per process, when the menu is managed.
void offer_update_in_menu(const shell::AppHandle& app, std::string_view version);

struct UpdaterTaskOptions {
  runtime::WallClock clock = runtime::system_wall_clock();
  // The application's runtime's sleeper when null.
  std::shared_ptr<runtime::Sleeper> sleeper;
  // No source: the idle rule never applies.
  std::shared_ptr<os::IdleSource> idle;
  // The shell's updater when null.
  std::shared_ptr<UpdateBackend> backend;
};

// Runs for the life of the process: a pass at once, then one every 60 s.
boost::asio::awaitable<void> updater_task(shell::AppHandle app, RecordingFlag recording,
                                          UpdaterTaskOptions options = {});

}  // namespace uvy::app
