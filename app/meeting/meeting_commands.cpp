#include "app/meeting/meeting_commands.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace uvy::app {

json::Value meeting_state(MeetingCapture& capture) {
  MeetingWatch watch;
  if (auto held = capture.watch.lock()) watch = **held;
  std::optional<MeetingStatus> status;
  if (auto held = capture.status->lock()) status = **held;
  MeetingUploadStatus upload;
  if (auto held = capture.upload.lock()) upload = **held;
  return meeting_state_answer_to_json(watch, status, upload);
}

boost::asio::awaitable<std::expected<SwitchOnResult, std::string_view>> meeting_switch_on(
    runtime::Runtime& runtime, std::shared_ptr<MeetingCapture> capture, bool live_captions,
    std::shared_ptr<runtime::Sleeper> sleeper) {
  auto [reply, answer] = runtime::oneshot<SwitchOnResult>();
  if (!capture->captions.send(captions_msg::SwitchOn(std::move(reply), live_captions))) {
    co_return std::unexpected(kCaptionsUnavailable);
  }
  auto receiver = std::make_shared<runtime::OneshotReceiver<SwitchOnResult>>(std::move(answer));
  auto wait = [receiver, sleeper] { return receiver->wait_for(*sleeper, kSwitchOnWait); };
  std::expected<SwitchOnResult, runtime::RecvError> got =
      std::unexpected(runtime::RecvError::Closed);
  try {
    got = co_await runtime.run_blocking(std::move(wait));
  } catch (const boost::system::system_error& e) {
    // An abort of the task goes on unwinding; any other failure of the wait is answered like a
    // missing reply.
    if (e.code() == boost::asio::error::operation_aborted) throw;
  } catch (const std::exception&) {
  }
  if (!got) co_return std::unexpected(kCaptionsUnavailable);
  co_return std::move(*got);
}

json::Value meeting_watch_set(const SettingsStore& settings, MeetingCapture& capture,
                              const MeetingWatch& watch) {
  if (auto held = capture.watch.lock()) **held = watch;
  save_meeting_watch(settings, watch);
  capture.captions.send(captions_msg::Watch{watch});
  return meeting_watch_to_json(watch);
}

json::Value meeting_watch_set(const shell::AppHandle& app, MeetingCapture& capture,
                              const MeetingWatch& watch) {
  return meeting_watch_set(open_settings_store(app), capture, watch);
}

json::Value meeting_ignore(MeetingCapture& capture) {
  capture.captions.send(captions_msg::IgnoreCall{});
  return nullptr;
}

}  // namespace uvy::app
