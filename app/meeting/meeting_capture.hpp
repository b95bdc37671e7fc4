#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/meeting/meeting_status.hpp"
#include "app/meeting/meeting_store.hpp"
#include "app/settings/meeting_watch.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/guarded.hpp"
#include "platform/runtime/wake_signal.hpp"

namespace uvy::app {

using MeetingStatusSlot = runtime::Guarded<std::optional<MeetingStatus>>;

// The meeting side's managed state ("capture"), shared by the meeting commands, the captions
// thread, the meeting upload loop and the account-claim task. Each part has its own lock, and no
// two are held at once.
struct MeetingCapture {
  MeetingCapture(runtime::Sender<CaptionsMessage> captions_sender, MeetingWatch start_watch,
                 MeetingStore meeting_store)
      : captions(std::move(captions_sender)), watch(start_watch), store(std::move(meeting_store)) {}

  // Sends fail once the captions thread is gone, or when it never started.
  runtime::Sender<CaptionsMessage> captions;
  runtime::Guarded<MeetingWatch> watch;
  // The signed-in user id.
  runtime::Guarded<std::optional<std::string>> owner;
  // Written by the captions thread, which holds its own reference.
  std::shared_ptr<MeetingStatusSlot> status = std::make_shared<MeetingStatusSlot>();
  runtime::Guarded<MeetingUploadStatus> upload;
  runtime::Guarded<MeetingStore> store;
  runtime::WakeSignal upload_wake;
};

}  // namespace uvy::app
