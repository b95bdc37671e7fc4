#include "app/meeting/meeting_setup.hpp"

#include "app/lib/base/shell_event_sink.hpp"
#include "app/meeting/captions.hpp"
#include "app/meeting/meeting_upload.hpp"
#include "app/meeting/meeting_window.hpp"
#include "platform/runtime/files.hpp"
#include "platform/runtime/runtime.hpp"

namespace uvy::app {

shell::Result<std::shared_ptr<MeetingCapture>> setup_meeting_capture(
    const shell::AppHandle& app, const MeetingWatch& watch, std::shared_ptr<AppApiClient> api,
    const ThreadSpawner& spawn) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  (void)runtime::create_private_folder(*dir);
  auto conn = sqlite::Connection::open(*dir / kMeetingsFileName,
                                       sqlite::kOpenReadWrite | sqlite::kOpenCreate);
  if (!conn) return std::unexpected(std::string(sqlite::error_text(conn.error())));
  if (auto wal = conn->exec("PRAGMA journal_mode = WAL"); !wal) {
    return std::unexpected(std::string(sqlite::error_text(wal.error())));
  }
  auto store = meeting_store_open(std::move(*conn));
  if (!store) return std::unexpected(meeting_store_error_display(store.error()));

  auto [sender, receiver] = runtime::channel<CaptionsMessage>();
  auto capture = std::make_shared<MeetingCapture>(std::move(sender), watch, std::move(*store));
  auto events = std::make_shared<ShellEventSink>(app);
  auto runtime = app.runtime();
  start_captions_thread(
      std::move(receiver),
      {.events = events, .status = capture->status, .sleeper = runtime->sleeper()}, watch, spawn);
  runtime->spawn_detached(
      meeting_upload_loop(events, std::move(api), capture, {.sleeper = runtime->sleeper()}));
  build_meeting_window(app);
  app.manage(capture);
  return capture;
}

}  // namespace uvy::app
