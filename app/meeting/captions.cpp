#include "app/meeting/captions.hpp"

#include "app/meeting/meeting_queue.hpp"
#include "app/meeting/meeting_upload.hpp"
#include "platform/runtime/log.hpp"

namespace uvy::app {

MeetingStatus meeting_status_of(const CaptionsState& state, bool on) {
  MeetingStatus status = state.fields;
  status.captions = status.origin.has_value();
  status.offer = !on;
  return status;
}

void publish_meeting_status(const CaptionsContext& context, const CaptionsState& state, bool on) {
  const MeetingStatus status = meeting_status_of(state, on);
  if (auto slot = context.status->lock()) **slot = status;
  context.events->emit_to(kMeetingWindowLabel, kMeetingStateEvent, meeting_status_to_json(status));
}

std::vector<MeetingApp> watched_meeting_apps(const MeetingWatch& watch) {
  std::vector<MeetingApp> apps;
  if (watch.on) {
    if (watch.teams) apps.push_back(MeetingApp::Teams);
    if (watch.zoom) apps.push_back(MeetingApp::Zoom);
  } else if (!watch.offered) {
    apps = {MeetingApp::Teams, MeetingApp::Zoom};
  }
  return apps;
}

void captions_handle(const CaptionsContext& context, CaptionsState& state,
                     CaptionsMessage message) {
  if (auto* watch = std::get_if<captions_msg::Watch>(&message)) {
    state.watch = watch->watch;
  } else if (auto* signed_in = std::get_if<captions_msg::SignedIn>(&message)) {
    if (signed_in->signed_in) {
      state.signed_in = true;
      return;
    }
    state.fields = MeetingStatus{};
    state.next_scan_at = 0;
    publish_meeting_status(context, state, state.watch.on);
    state.signed_in = false;
    return;
  } else if (auto* switch_on = std::get_if<captions_msg::SwitchOn>(&message)) {
    // Nothing here can press a caption button or open the system's live captions.
    switch_on->reply.send(SwitchOnResult{});
  }
  publish_meeting_status(context, state, state.watch.on);
}

void captions_scan(const CaptionsContext& context, CaptionsState& state) {
  const std::uint64_t call = state.fields.call;
  const bool ignored = state.fields.ignored;
  const bool live_captions_open = state.fields.live_captions_open;
  const std::vector<MeetingApp> apps = watched_meeting_apps(state.watch);
  const std::int64_t now = context.clock();
  if (now >= state.next_scan_at) {
    state.next_scan_at = now + kCallScanIntervalMs;
    // This is where a call would be looked for in `apps`; there is no source of calls here, so
    // nothing is found and the fields stay as they are.
    (void)apps;
  }
  if (state.fields.call != call || state.fields.ignored != ignored ||
      state.fields.live_captions_open != live_captions_open) {
    publish_meeting_status(context, state, state.watch.on);
  }
}

void captions_thread(runtime::Receiver<CaptionsMessage> receiver, CaptionsContext context,
                     MeetingWatch watch) {
  CaptionsState state;
  state.watch = watch;
  for (;;) {
    auto message =
        receiver.wait_until(runtime::Deadline::after(*context.sleeper, std::chrono::seconds(1)));
    if (message) {
      captions_handle(context, state, std::move(*message));
    } else if (message.error() == runtime::RecvError::Closed) {
      return;
    } else if (state.signed_in) {
      captions_scan(context, state);
    }
  }
}

bool start_captions_thread(runtime::Receiver<CaptionsMessage> receiver, CaptionsContext context,
                           MeetingWatch watch, const ThreadSpawner& spawn) {
  // A std::function must be copyable; the receiver rides in a shared pointer that only the
  // thread's body ever moves out of.
  auto held = std::make_shared<runtime::Receiver<CaptionsMessage>>(std::move(receiver));
  auto started = spawn(std::string(kCaptionsThreadName),
                       [held, context = std::move(context), watch]() mutable {
                         auto own = std::move(*held);
                         held.reset();
                         captions_thread(std::move(own), std::move(context), watch);
                       });
  if (!started) {
    held.reset();
    log::error(kMeetingLogTarget, "meeting capture: the caption thread didn't start");
    return false;
  }
  started->detach();
  return true;
}

}  // namespace uvy::app
