#include "app/lib/setup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/api/app_api_client.hpp"
#include "app/commands_ui/sign_in_links.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/commands_ui/windows.hpp"
#include "app/lib/account_claim.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/lib/base/main_window.hpp"
#include "app/lib/base/recording_flag.hpp"
#include "app/lib/base/shell_event_sink.hpp"
#include "app/lib/notify_setup.hpp"
#include "app/lib/replies.hpp"
#include "app/lib/voice_setup.hpp"
#include "app/meeting/meeting_setup.hpp"
#include "app/platform/macos/presence.hpp"
#include "app/settings/settings_store.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tracking/tracker_status_command.hpp"
#include "app/tracking/tracker_thread.hpp"
#include "app/tray/tray_menu.hpp"
#include "app/updates/updater_task.hpp"
#include "app/upload/upload.hpp"
#include "core/outbox/outbox.hpp"
#include "host/session/session_store.hpp"
#include "platform/runtime/files.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wake_signal.hpp"
#include "platform/shell/plugins/plugins.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

constexpr std::string_view kTarget = "uvy_desktop_lib";

template <class T>
shell::Result<T> fail(std::string text) {
  return std::unexpected(std::move(text));
}

// The data folder and the stores already in it must be writable by this process.
shell::Result<void> writable_data(const std::filesystem::path& data_dir) {
  const auto check = [](const std::filesystem::path& path, int mode) -> shell::Result<void> {
    if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 || errno == ENOENT) return {};
    return std::unexpected(path.string() + ": " + std::strerror(errno));
  };
  if (auto folder = check(data_dir, W_OK | X_OK); !folder) return folder;
  for (const std::string_view name : {kOutboxFileName, kMeetingsFileName}) {
    if (auto file = check(data_dir / name, R_OK | W_OK); !file) return file;
  }
  return {};
}

}  // namespace

shell::Result<void> setup_app(shell::App& shell_app, const RunOptions& options) {
  shell::AppHandle app = shell_app.handle();
  auto runtime = app.runtime();
  if (!runtime) return std::unexpected(std::string("the runtime is gone"));
  auto events = std::make_shared<ShellEventSink>(app);

  // Presence observers, before anything else can sleep or lock.
  auto presence = shared_presence_state();
  if (options.platform.desktop != nullptr) {
    register_presence_observers(options.platform.desktop->workspace_centre,
                                options.platform.desktop->distributed_centre, presence);
    // The Wi-Fi and accessibility commands read the desktop under the state "desktop".
    app.manage(*options.platform.desktop);
  }
  // The zone of pauses "until tomorrow".
  if (options.platform.time_zone) app.manage(options.platform.time_zone);

  // The data folder and the outbox.
  auto data_dir = app.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  const std::error_code made = runtime::create_private_folder(*data_dir);
  if (made) return std::unexpected(data_dir->string() + ": " + made.message());
  // SQLite opens a store it cannot write read-only without a word; every write would then fail.
  if (auto writable = writable_data(*data_dir); !writable) return std::unexpected(writable.error());
  auto outbox = outbox_open(*data_dir);
  if (!outbox) return std::unexpected(outbox_error_display(outbox.error()));
  auto shared_outbox = std::make_shared<runtime::Guarded<Outbox>>(std::move(*outbox));

  // Settings.
  const LocalSettings settings = settings_load(app);

  // The UI host's session behind the application's own API client.
  auto host = app.try_state<UiHost>();
  if (!host) return std::unexpected(std::string("the UI host is not set up"));
  AppApiClientOptions api_options;
  api_options.base_url = host->service->http()->base_url();
  api_options.app_version = app.config().version;
  api_options.token_source = host->service->session();
  auto api = AppApiClient::create(std::move(api_options));
  if (!api) return std::unexpected(std::string("The HTTP client can't start."));

  // The meeting side: store, captions thread, upload loop and window.
  auto capture = setup_meeting_capture(app, settings.meeting_capture, *api);
  if (!capture) return std::unexpected(capture.error());

  // Notifications, nudges, countdown, the demo and the live messages.
  runtime::WakeSignal upload_wake;
  NotifySetupOptions notify;
  notify.center = options.platform.notifications;
  notify.api = *api;
  notify.parts.show_main_window = [app] { show_main_window(app); };
  notify.parts.open_quick_log_window = [app] { open_quick_log_window(app); };
  notify.parts.tracker_state = [app]() -> std::optional<std::string> {
    auto state = app.try_state<AppState>();
    if (!state) return std::nullopt;
    return std::string(tracker_state_text(tracker_status_snapshot(*state, false).state));
  };
  notify.upload_wake = upload_wake;
  notify.live_handler = host->live_message_handler;
  notify.signed_in_user = [session = host->service->session()]() -> std::optional<std::string> {
    const host::SessionStatus status = session->status_from_state();
    if (const auto* signed_in = std::get_if<host::SignedIn>(&status)) return signed_in->user_id;
    return std::nullopt;
  };
  auto notify_side = setup_notification_side(app, std::move(notify));
  if (!notify_side) return std::unexpected(notify_side.error());
  // The exit hook empties these cells: the notification delegate holds them and they hold the
  // nudge and countdown states, a cycle that would keep the application alive past its end.
  app.manage(std::make_shared<ReplyTargets>(notify_side->targets));

  // The menu-bar menu and icon, following the tracker's status.
  TrayMenuParts tray_parts;
  tray_parts.zone = options.platform.time_zone;
  tray_parts.install_update = [](const shell::AppHandle& handle) {
    install_pending_update(handle);
  };
  auto tray = build_tray(app, std::move(tray_parts),
                         [](shell::AppHandle& handle, const shell::TrayIconEvent& event) {
                           on_tray_icon_event(handle, event);
                         });
  if (!tray) return std::unexpected(tray.error());

  if (options.platform.desktop == nullptr) {
    return std::unexpected(std::string("no desktop to observe"));
  }

  // Voice.
  RecordingFlag recording = make_recording_flag();
  setup_voice(app, recording, options.platform.microphone_access, options.platform.audio_input);

  // The waiting update and the update loop, which never installs during a recording.
  app.manage(std::make_shared<PendingUpdate>());
  UpdaterTaskOptions updates;
  // The desktop outlives the application; the loop only borrows its idle source.
  updates.idle =
      std::shared_ptr<os::IdleSource>(&options.platform.desktop->idle, [](os::IdleSource*) {});
  runtime->spawn_detached(updater_task(app, recording, std::move(updates)));

  // The tracker, with its own copy of the settings.
  TrackerEnv env{*options.platform.desktop};
  env.presence = presence;
  env.events = events;
  env.save_setting = [app](std::string_view key, json::Value value) {
    settings_save_key(app, key, std::move(value));
  };
  env.sleeper = runtime->sleeper();
  auto tracker = tracker_start(std::move(env), shared_outbox, upload_wake, settings, recording);
  if (!tracker)
    return std::unexpected("the tracker thread didn't start: " + tracker.error().message());

  // The account claim follows the session for the life of the process.
  runtime->spawn_detached(account_claim_task(
      host->service->session()->subscribe(), tracker->sender, shared_outbox, upload_wake,
      meeting_claim_side(*capture), AccountClaimOptions{.sleeper = runtime->sleeper()}));

  // The upload loop, then the state the commands and the exit hook reach everything through.
  auto upload_status = upload_start(app, *api, shared_outbox, *tracker, upload_wake);
  auto state = std::make_shared<AppState>();
  state->tracker = *tracker;
  state->upload_status = upload_status;
  state->outbox = shared_outbox;
  state->api = *api;
  app.manage(state);

  // Links.
  shell::listen_deep_links(
      app, [app](const shell::Event& event) { on_deep_link_urls(app, event.payload); });

  // The quick-log shortcut: a stored text as stored, an empty one included.
  register_quick_log_shortcut(
      app, settings.quick_log_shortcut.value_or(std::string(default_quick_log_accelerator())));

  // A hidden launch.
  if (launched_hidden(app.args())) {
    if (auto main = app.get_window(kMainWindowLabel)) {
      if (auto hidden = main->hide(); !hidden) return hidden;
    }
  }
  log::info(kTarget, "UVY desktop started");
  return {};
}

}  // namespace uvy::app
