#include "app/updates/updater_task.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "app/lib/base/thread_sleep.hpp"
#include "app/tray/tray_menu.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

namespace uvy::app {

namespace {

constexpr std::chrono::seconds kRestartHoldPoll{1};

class ShellUpdateBackend final : public UpdateBackend {
 public:
  explicit ShellUpdateBackend(shell::AppHandle app) : app_(std::move(app)) {}

  boost::asio::awaitable<shell::Result<std::optional<shell::Update>>> check() override {
    updater_.reset();
    auto built = shell::build_updater(app_);
    if (!built) co_return std::unexpected(std::move(built.error()));
    updater_.emplace(std::move(*built));
    auto found = co_await updater_->check();
    // Kept only for the download: between checks the loop holds no HTTP client.
    if (!found || !*found) updater_.reset();
    co_return found;
  }

  boost::asio::awaitable<shell::Result<std::vector<std::uint8_t>>> download(
      const shell::Update& update) override {
    if (!updater_) co_return std::unexpected(std::string("no update was checked for"));
    auto bytes = co_await updater_->download(update);
    updater_.reset();
    co_return bytes;
  }

  shell::Result<void> install(const shell::Update& update,
                              std::span<const std::uint8_t> bytes) override {
    auto built = shell::build_updater(app_);
    if (!built) return std::unexpected(std::move(built.error()));
    return built->install(update, bytes);
  }

  shell::Result<void> restart() override { return shell::restart_into_update(app_); }

 private:
  shell::AppHandle app_;
  std::optional<shell::Updater> updater_;
};

void store_pending(const shell::AppHandle& app, DownloadedUpdate downloaded) {
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return;
  auto slot = pending->slot.lock();
  if (!slot) return;  // a poisoned lock loses the update
  **slot = std::move(downloaded);
}

std::int64_t read_idle_ms(os::IdleSource* idle, bool& usable) {
  if (idle == nullptr) {
    usable = false;
    return 0;
  }
  auto reading = idle_reading_from_seconds(
      idle->seconds_since_last_event(os::kEventSourceStateCombinedSession, os::kAnyInputEventType));
  usable = reading.usable;
  return reading.idle_ms;
}

}  // namespace

std::shared_ptr<UpdateBackend> shell_update_backend(shell::AppHandle app) {
  return std::make_shared<ShellUpdateBackend>(std::move(app));
}

IdleReading idle_reading_from_seconds(double seconds) {
  IdleReading out;
  out.usable = !(std::isnan(seconds) || std::isinf(seconds) || (seconds < 0 && seconds != 0));
  double ms = seconds * 1000.0;
  if (std::isnan(ms)) {
    out.idle_ms = 0;
  } else if (ms >= 9223372036854775807.0) {
    out.idle_ms = std::numeric_limits<std::int64_t>::max();
  } else if (ms <= -9223372036854775808.0) {
    out.idle_ms = std::numeric_limits<std::int64_t>::min();
  } else {
    out.idle_ms = static_cast<std::int64_t>(ms);
  }
  return out;
}

void install_pending_update(const shell::AppHandle& app) {
  auto backend = shell_update_backend(app);
  install_pending_update(app, *backend);
}

void install_pending_update(const shell::AppHandle& app, UpdateBackend& backend,
                            const RecordingFlag& recording, runtime::Sleeper* sleeper) {
  auto pending = app.try_state<PendingUpdate>();
  if (!pending) return;
  std::optional<DownloadedUpdate> taken;
  {
    auto slot = pending->slot.lock();
    if (!slot) return;
    taken = std::exchange(**slot, std::nullopt);
  }
  if (!taken) return;
  log::info(kUpdatesLogTarget, "installing update {}", taken->update.version);
  auto installed = backend.install(taken->update, taken->bytes);
  if (installed) {
    // Read again here: a recording that started during the install would end with the restart.
    if (recording && sleeper && recording->load()) {
      log::info(kUpdatesLogTarget, "update installed, restart waits for the recording to end");
      while (recording->load()) sleep_on_thread(*sleeper, kRestartHoldPoll);
    }
    auto restarted = backend.restart();
    // The new program is in place and starts with the next launch.
    log::error(kUpdatesLogTarget, "update installed, restart failed: {}",
               restarted ? std::string("returned") : restarted.error());
    return;
  }
  log::warn(kUpdatesLogTarget, "update install failed: {}", installed.error());
  auto slot = pending->slot.lock();
  if (!slot) return;
  **slot = std::move(taken);
}

void offer_update_in_menu(const shell::AppHandle& app, std::string_view version) {
  auto tray = app.try_state<TrayMenu>();
  if (!tray) return;
  if (tray->update_offered.exchange(true)) return;
  auto item = shell::MenuItem::item("update", "Restart to update", true);
  auto inserted = tray->menu.insert(item, 5);
  if (!inserted) {
    tray->update_offered.store(false);
    log::warn(kTrayLogTarget, "tray: couldn't offer the update: {}", inserted.error());
    return;
  }
  log::info(kTrayLogTarget, "tray offers update {}", version);
}

boost::asio::awaitable<void> updater_task(shell::AppHandle app, RecordingFlag recording,
                                          UpdaterTaskOptions options) {
  auto rt = app.runtime();
  std::shared_ptr<runtime::Sleeper> sleeper = options.sleeper;
  if (!sleeper && rt) sleeper = rt->sleeper();
  std::shared_ptr<UpdateBackend> backend =
      options.backend ? options.backend : shell_update_backend(app);
  const auto& now = options.clock;

  UpdateSchedule schedule;
  schedule.started_ms = now();
  for (;;) {
    bool idle_usable = false;
    std::int64_t idle_ms = read_idle_ms(options.idle.get(), idle_usable);
    std::int64_t now_ms = now();

    if (schedule.pending_since_ms) {
      bool recording_now = recording && recording->load();
      std::int64_t since_start = *schedule.pending_since_ms - schedule.started_ms;
      bool allowed = since_start < kStartWindowMs + 1 || (idle_usable && idle_ms >= kIdleInstallMs);
      if (!recording_now && allowed) {
        // Blocking file work, and a restart that waits for the main thread.
        auto install = [app, backend, recording, sleeper] {
          install_pending_update(app, *backend, recording, sleeper.get());
        };
        if (rt) {
          co_await rt->run_blocking(install);
        } else {
          install();
        }
        schedule.pending_since_ms.reset();
        schedule.last_check_ms = now();
        schedule.last_result = UpdateCheckResult::Good;
      }
    } else {
      bool due = schedule.last_result == UpdateCheckResult::Never ||
                 (schedule.last_result == UpdateCheckResult::Good &&
                  now_ms - *schedule.last_check_ms >= kCheckAfterGoodMs) ||
                 (schedule.last_result == UpdateCheckResult::Failed &&
                  now_ms - *schedule.last_check_ms >= kCheckAfterFailedMs);
      if (due) {
        std::optional<std::string> failure;
        std::optional<DownloadedUpdate> downloaded;
        // A fault inside the check (a failed allocation for a large download, say) is a failed
        // check: the loop goes on and checks again later.
        try {
          auto found = co_await backend->check();
          if (!found) {
            failure = std::move(found.error());
          } else if (*found) {
            auto bytes = co_await backend->download(**found);
            if (!bytes) {
              failure = std::move(bytes.error());
            } else {
              downloaded = DownloadedUpdate{std::move(**found), std::move(*bytes)};
            }
          }
        } catch (const std::exception& error) {
          failure = error.what();
          downloaded.reset();
        }
        schedule.last_check_ms = now();
        schedule.last_result = failure ? UpdateCheckResult::Failed : UpdateCheckResult::Good;
        if (failure) {
          log::warn(kUpdatesLogTarget, "update check failed: {}", *failure);
        } else if (!downloaded) {
          log::info(kUpdatesLogTarget, "update check: up to date");
        } else {
          std::string version = downloaded->update.version;
          log::info(kUpdatesLogTarget, "update {} downloaded ({} bytes), waiting to install",
                    version, downloaded->bytes.size());
          store_pending(app, std::move(*downloaded));
          schedule.pending_since_ms = now();
          offer_update_in_menu(app, version);
        }
      }
    }
    co_await sleeper->sleep(std::chrono::milliseconds(kUpdatePassMs));
  }
}

}  // namespace uvy::app
