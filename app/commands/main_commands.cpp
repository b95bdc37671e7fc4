#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "app/commands/command_args.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/platform_commands.hpp"
#include "app/commands/recent_events.hpp"
#include "app/commands/router.hpp"
#include "app/commands_ui/ui_host.hpp"
#include "app/countdown/countdown.hpp"
#include "app/countdown/countdown_in.hpp"
#include "app/lib/base/app_state.hpp"
#include "app/meeting/meeting_capture.hpp"
#include "app/meeting/meeting_commands.hpp"
#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_store.hpp"
#include "app/meeting/meeting_window.hpp"
#include "app/nudges/nudge_commands.hpp"
#include "app/nudges/nudge_dto.hpp"
#include "app/nudges/nudges.hpp"
#include "app/settings/meeting_watch.hpp"
#include "app/settings/settings_store.hpp"
#include "app/shortcut/quick_log.hpp"
#include "app/tracking/tracker_status_command.hpp"
#include "app/tracking/tracking_commands.hpp"
#include "app/voice/shell_level_channel.hpp"
#include "app/voice/voice_commands.hpp"
#include "app/voice/voice_recorder.hpp"
#include "host/session/session_store.hpp"
#include "platform/os/desktop.hpp"
#include "platform/os/time_zone.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/plugins/plugins.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;

constexpr std::string_view kState = "state";
constexpr std::string_view kHost = "host";
constexpr std::string_view kCapture = "capture";
constexpr std::string_view kNudges = "nudges";
constexpr std::string_view kVoice = "voice";
constexpr std::string_view kQuickLogShortcutState = "state";

void resolve_json_text(shell::CommandCall& call, std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail_with_code(call, "invalid_answer");
  call.resolver.resolve(std::move(*value));
}

// ---- Tracking ----

// A zone that knows no offset: pauses "until tomorrow" then end at UTC midnight.
class NoTimeZone final : public os::TimeZone {
 public:
  std::optional<std::int64_t> offset_seconds_at(std::int64_t) override { return std::nullopt; }
};

// The time line of the 5 s waits for the tracker's reply; none once the runtime is gone.
std::shared_ptr<runtime::Sleeper> reply_sleeper(const shell::CommandCall& call) {
  auto runtime = call.app.runtime();
  return runtime ? runtime->sleeper() : nullptr;
}

void answer_tracker_status(shell::CommandCall& call, const StatusAnswer& answer) {
  if (!answer) return fail_with_code(call, answer.error());
  call.resolver.resolve(tracker_status_json(*answer));
}

void run_tracker_status(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  // Only what a poisoned status lock reads as depends on it.
  auto desktop = call.app.try_state<os::DesktopServices>();
  const bool trusted = desktop && desktop->accessibility.is_process_trusted();
  call.resolver.resolve(tracker_status_answer(**state, trusted));
}

void run_tracking_pause(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto for_ms = read_optional_i64_argument(call, "forMs");
  if (!for_ms) return refuse_call(call, for_ms.error());
  auto until_ms = read_optional_i64_argument(call, "untilMs");
  if (!until_ms) return refuse_call(call, until_ms.error());
  auto tomorrow = read_optional_bool_argument(call, "untilTomorrow");
  if (!tomorrow) return refuse_call(call, tomorrow.error());
  const PauseRequest request{*for_ms, *until_ms, tomorrow->value_or(false)};
  auto zone = call.app.try_state<os::TimeZone>();
  NoTimeZone no_zone;
  auto sleeper = reply_sleeper(call);
  if (!sleeper) return fail_with_code(call, kTrackerUnavailable);
  answer_tracker_status(call, tracking_pause(request, (*state)->tracker.sender, *sleeper,
                                             runtime::system_now_ms(), zone ? *zone : no_zone));
}

void run_tracking_resume(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto sleeper = reply_sleeper(call);
  if (!sleeper) return fail_with_code(call, kTrackerUnavailable);
  answer_tracker_status(call, tracking_resume((*state)->tracker.sender, *sleeper));
}

void run_keywords_set(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto keywords = read_text_list_argument(call, "keywords");
  if (!keywords) return refuse_call(call, keywords.error());
  keywords_set((*state)->tracker.sender, std::move(*keywords));
  call.resolver.resolve(nullptr);
}

void run_recent_events(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto ui = read_state<UiHost>(call, kHost);
  if (!ui) return refuse_call(call, ui.error());
  auto limit = read_optional_count_argument(call, "limit");
  if (!limit) return refuse_call(call, limit.error());
  const host::SessionStatus status = (*ui)->service->session()->status_from_state();
  auto events = recent_events_query(*(*state)->outbox, status, *limit);
  if (!events) return fail_with_code(call, events.error());
  resolve_json_text(call, *events);
}

void run_places_set(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto places = read_record_argument(call, "places",
                                     [](const json::Value& v) { return wifi_places_from_json(v); });
  if (!places) return refuse_call(call, places.error());
  auto on = read_bool_argument(call, "on");
  if (!on) return refuse_call(call, on.error());
  places_set((*state)->tracker.sender, *places, *on);
  call.resolver.resolve(nullptr);
}

void run_privacy_set(shell::CommandCall& call) {
  auto state = read_state<AppState>(call, kState);
  if (!state) return refuse_call(call, state.error());
  auto excluded = read_text_list_argument(call, "excluded");
  if (!excluded) return refuse_call(call, excluded.error());
  auto private_ = read_text_list_argument(call, "private");
  if (!private_) return refuse_call(call, private_.error());
  auto sleeper = reply_sleeper(call);
  if (!sleeper) return fail_with_code(call, kTrackerUnavailable);
  auto lists = privacy_set((*state)->tracker.sender, *sleeper, *excluded, *private_);
  if (!lists) return fail_with_code(call, lists.error());
  call.resolver.resolve(privacy_get_answer(*lists));
}

// ---- Settings and the quick log ----

void run_privacy_get(shell::CommandCall& call) {
  call.resolver.resolve(privacy_get_answer(privacy_get_read(call.app)));
}

void run_quick_log_open(shell::CommandCall& call) {
  open_quick_log_window(call.app);
  call.resolver.resolve(nullptr);
}

void run_quick_log_shortcut_get(shell::CommandCall& call) {
  auto shortcut = read_state<QuickLogShortcut>(call, kQuickLogShortcutState);
  if (!shortcut) return refuse_call(call, shortcut.error());
  resolve_json_text(call, quick_log_shortcut_answer(quick_log_shortcut_read(**shortcut)));
}

void run_quick_log_shortcut_set(shell::CommandCall& call) {
  auto accelerator = read_optional_text_argument(call, "accelerator");
  if (!accelerator) return refuse_call(call, accelerator.error());
  resolve_json_text(call, quick_log_shortcut_set(call.app, *accelerator));
}

// ---- Nudges, notifications, countdown ----

void run_nudge_show(shell::CommandCall& call) {
  auto nudges = read_state<NudgeState>(call, kNudges);
  if (!nudges) return refuse_call(call, nudges.error());
  auto nudge = read_record_argument(
      call, "nudge",
      [](const json::Value& v, const json::RepeatedKeys* r) { return read_nudge(v, r); });
  if (!nudge) return refuse_call(call, nudge.error());
  auto shown = nudge_show(**nudges, std::move(*nudge));
  if (!shown) return fail_with_code(call, shown.error());
  call.resolver.resolve(*shown);
}

void run_nudge_clear(shell::CommandCall& call) {
  auto nudges = read_state<NudgeState>(call, kNudges);
  if (!nudges) return refuse_call(call, nudges.error());
  auto id = read_text_argument(call, "nudgeId");
  if (!id) return refuse_call(call, id.error());
  nudge_clear(**nudges, *id);
  call.resolver.resolve(nullptr);
}

awaitable<void> run_notifications_permission(shell::CommandCall call) {
  auto nudges = read_state<NudgeState>(call, kNudges);
  if (!nudges) co_return refuse_call(call, nudges.error());
  auto runtime = call.app.runtime();
  auto answer = co_await notifications_permission(*runtime, *nudges);
  if (!answer) co_return fail_with_code(call, answer.error());
  call.resolver.resolve(*answer);
}

awaitable<void> run_notifications_request_permission(shell::CommandCall call) {
  auto nudges = read_state<NudgeState>(call, kNudges);
  if (!nudges) co_return refuse_call(call, nudges.error());
  auto runtime = call.app.runtime();
  auto answer = co_await notifications_request_permission(*runtime, *nudges);
  if (!answer) co_return fail_with_code(call, answer.error());
  call.resolver.resolve(*answer);
}

void run_countdown_set(shell::CommandCall& call) {
  auto countdown = read_countdown_argument(argument_value(call, "countdown"), &call.repeated_keys);
  if (!countdown) {
    return refuse_call(call, argument_error(call, "countdown", countdown.error().message));
  }
  countdown_set(call.app.try_state<CountdownState>(), std::move(*countdown));
  call.resolver.resolve(nullptr);
}

// ---- Meeting ----

void run_meeting_queue(shell::CommandCall& call) {
  auto capture = read_state<MeetingCapture>(call, kCapture);
  if (!capture) return refuse_call(call, capture.error());
  auto op = read_record_argument(call, "op", [](const json::Value& v, const json::RepeatedKeys* r) {
    return meeting_op_from_json(v, r);
  });
  if (!op) return refuse_call(call, op.error());
  auto waiting = meeting_queue(**capture, *op);
  if (!waiting) return fail_with_code(call, meeting_queue_error_code(waiting.error()));
  resolve_json_text(call, meeting_queue_answer(*waiting));
}

void run_meeting_state(shell::CommandCall& call) {
  auto capture = read_state<MeetingCapture>(call, kCapture);
  if (!capture) return refuse_call(call, capture.error());
  call.resolver.resolve(meeting_state(**capture));
}

void run_meeting_ignore(shell::CommandCall& call) {
  auto capture = read_state<MeetingCapture>(call, kCapture);
  if (!capture) return refuse_call(call, capture.error());
  call.resolver.resolve(meeting_ignore(**capture));
}

void run_meeting_watch_set(shell::CommandCall& call) {
  auto capture = read_state<MeetingCapture>(call, kCapture);
  if (!capture) return refuse_call(call, capture.error());
  auto watch = read_record_argument(
      call, "watch", [](const json::Value& v) { return meeting_watch_from_json(v); });
  if (!watch) return refuse_call(call, watch.error());
  call.resolver.resolve(meeting_watch_set(call.app, **capture, *watch));
}

awaitable<void> run_meeting_switch_on(shell::CommandCall call) {
  auto capture = read_state<MeetingCapture>(call, kCapture);
  if (!capture) co_return refuse_call(call, capture.error());
  auto live_captions = read_bool_argument(call, "live_captions");
  if (!live_captions) co_return refuse_call(call, live_captions.error());
  auto runtime = call.app.runtime();
  auto result = co_await meeting_switch_on(*runtime, *capture, *live_captions, runtime->sleeper());
  if (!result) co_return fail_with_code(call, result.error());
  call.resolver.resolve(switch_on_result_to_json(*result));
}

void run_meeting_window_fit(shell::CommandCall& call) {
  auto fit =
      read_record_argument(call, "fit", [](const json::Value& v) { return fit_from_json(v); });
  if (!fit) return refuse_call(call, fit.error());
  auto fitted = meeting_window_fit(call.app, *fit);
  if (!fitted) return fail_with_code(call, fitted.error());
  call.resolver.resolve(nullptr);
}

// ---- Voice ----

void answer_voice(shell::CommandCall& call, const VoiceAnswer& answer) {
  if (!answer) return fail_with_code(call, voice_error_text(answer.error()));
  resolve_json_text(call, *answer);
}

awaitable<void> run_voice_permission(shell::CommandCall call) {
  auto recorder = read_state<VoiceRecorder>(call, kVoice);
  if (!recorder) co_return refuse_call(call, recorder.error());
  auto runtime = call.app.runtime();
  auto answer = co_await voice_permission(*runtime, *recorder);
  answer_voice(call, answer);
}

awaitable<void> run_voice_start(shell::CommandCall call) {
  auto recorder = read_state<VoiceRecorder>(call, kVoice);
  if (!recorder) co_return refuse_call(call, recorder.error());
  auto channel = call.channel("onLevel");
  if (!channel) co_return refuse_call(call, channel.error());
  auto runtime = call.app.runtime();
  auto level = std::make_shared<ShellLevelChannel>(std::move(*channel));
  auto answer = co_await voice_start(*runtime, *recorder, std::move(level));
  answer_voice(call, answer);
}

awaitable<void> run_voice_stop(shell::CommandCall call) {
  auto recorder = read_state<VoiceRecorder>(call, kVoice);
  if (!recorder) co_return refuse_call(call, recorder.error());
  auto runtime = call.app.runtime();
  auto answer = co_await voice_stop(*runtime, *recorder);
  answer_voice(call, answer);
}

awaitable<void> run_voice_cancel(shell::CommandCall call) {
  auto recorder = read_state<VoiceRecorder>(call, kVoice);
  if (!recorder) co_return refuse_call(call, recorder.error());
  auto runtime = call.app.runtime();
  auto answer = co_await voice_cancel(*runtime, *recorder);
  answer_voice(call, answer);
}

void run_voice_take(shell::CommandCall& call) {
  auto recorder = read_state<VoiceRecorder>(call, kVoice);
  if (!recorder) return refuse_call(call, recorder.error());
  auto id = read_text_argument(call, "id");
  if (!id) return refuse_call(call, id.error());
  auto wav = voice_take_command(**recorder, *id);
  if (!wav) return fail_with_code(call, voice_error_text(wav.error()));
  call.resolver.resolve_bytes(std::move(*wav));
}

constexpr CommandTable kMainCommands(std::array{
    inline_command("tracker_status", run_tracker_status),
    inline_command("tracking_pause", run_tracking_pause),
    inline_command("tracking_resume", run_tracking_resume),
    inline_command("keywords_set", run_keywords_set),
    inline_command("recent_events", run_recent_events),
    task_command("wifi_status", run_wifi_status, CommandRuns::TaskBlocking),
    task_command("wifi_allow", run_wifi_allow, CommandRuns::TaskBlocking),
    inline_command("wifi_open_settings", run_wifi_open_settings),
    inline_command("places_set", run_places_set),
    inline_command("privacy_get", run_privacy_get),
    inline_command("privacy_set", run_privacy_set),
    inline_command("quick_log_open", run_quick_log_open),
    inline_command("quick_log_shortcut_get", run_quick_log_shortcut_get),
    inline_command("quick_log_shortcut_set", run_quick_log_shortcut_set),
    inline_command("nudge_show", run_nudge_show),
    inline_command("nudge_clear", run_nudge_clear),
    task_command("notifications_permission", run_notifications_permission,
                 CommandRuns::TaskBlocking),
    task_command("notifications_request_permission", run_notifications_request_permission,
                 CommandRuns::TaskBlocking),
    inline_command("countdown_set", run_countdown_set),
    inline_command("meeting_state", run_meeting_state),
    inline_command("meeting_queue", run_meeting_queue),
    inline_command("meeting_ignore", run_meeting_ignore),
    inline_command("meeting_watch_set", run_meeting_watch_set),
    task_command("meeting_switch_on", run_meeting_switch_on, CommandRuns::TaskBlocking),
    inline_command("meeting_window_fit", run_meeting_window_fit),
    task_command("voice_permission", run_voice_permission, CommandRuns::TaskBlocking),
    task_command("voice_start", run_voice_start, CommandRuns::TaskBlocking),
    task_command("voice_stop", run_voice_stop, CommandRuns::TaskBlocking),
    task_command("voice_cancel", run_voice_cancel, CommandRuns::TaskBlocking),
    inline_command("voice_take", run_voice_take),
    inline_command("accessibility_status", run_accessibility_status),
    inline_command("accessibility_request", run_accessibility_request),
});

}  // namespace

bool main_command_handler(shell::CommandCall& call) {
  const CommandEntry* entry = kMainCommands.find(call.name);
  if (entry == nullptr) return false;
  dispatch_command(*entry, call);
  return true;
}

}  // namespace uvy::app
