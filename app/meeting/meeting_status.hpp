#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/settings/meeting_watch.hpp"
#include "platform/runtime/oneshot.hpp"

// What the captions thread publishes and the messages it obeys.
namespace uvy::app {

enum class MeetingApp : std::uint8_t { Teams, Zoom, LiveCaptions };
enum class MeetingOrigin : std::uint8_t { App, LiveCaptions };
enum class MeetingGone : std::uint8_t { ByYou, ByApp };
enum class CaptionButton : std::uint8_t { Toggle, LanguageMenu, More };

// The payload of "meeting://state"; keys in declaration order.
struct MeetingStatus {
  std::uint64_t call = 0;
  bool in_call = false;
  std::optional<MeetingApp> app;
  std::optional<std::string> title;
  bool captions = false;  // exactly when origin is set
  std::optional<MeetingOrigin> origin;
  std::optional<MeetingGone> gone;
  bool ignored = false;
  bool offer = false;  // the watch is off, so capture can be offered
  bool live_captions_open = false;

  bool operator==(const MeetingStatus&) const = default;
};

struct SwitchOnResult {
  std::vector<CaptionButton> pressed;
  bool live_captions_started = false;

  bool operator==(const SwitchOnResult&) const = default;
};

json::Value meeting_status_to_json(const MeetingStatus& status);
json::Value switch_on_result_to_json(const SwitchOnResult& result);

// The last meeting the service refused for good during an upload pass.
struct UploadGone {
  enum class Why : std::uint8_t { CaptureOff, Deleted };
  std::string meeting_id;
  Why why = Why::Deleted;
  bool operator==(const UploadGone&) const = default;
};

// The meeting upload loop's published state, the payload of "meeting://upload".
struct MeetingUploadStatus {
  std::uint64_t waiting = 0;
  bool offline = false;
  std::optional<UploadGone> gone;
  bool operator==(const MeetingUploadStatus&) const = default;
};

// {"waiting":n,"offline":b,"gone":null or {"meeting_id":...,"why":"capture_off" or "deleted"}}
void write_meeting_upload_status(std::string& out, const MeetingUploadStatus& status);
json::Value meeting_upload_status_to_json(const MeetingUploadStatus& status);

// The answer of `meeting_state`: {"watch", "status" (null until the first publish), "upload"}.
json::Value meeting_state_answer_to_json(const MeetingWatch& watch,
                                         const std::optional<MeetingStatus>& status,
                                         const MeetingUploadStatus& upload);

namespace captions_msg {

struct SwitchOn {
  SwitchOn(runtime::OneshotSender<SwitchOnResult> reply_to, bool live)
      : reply(std::move(reply_to)), live_captions(live) {}
  // Out of line: inlined into the channel's moves, g++ 12 reports these members as maybe
  // uninitialized.
  SwitchOn(SwitchOn&& other) noexcept;
  SwitchOn& operator=(SwitchOn&& other) noexcept;

  runtime::OneshotSender<SwitchOnResult> reply;
  bool live_captions = false;
};
struct Watch {
  MeetingWatch watch;
};
struct SignedIn {
  bool signed_in = false;
};
struct IgnoreCall {};

}  // namespace captions_msg

// What the captions thread receives.
using CaptionsMessage = std::variant<captions_msg::SwitchOn, captions_msg::Watch,
                                     captions_msg::SignedIn, captions_msg::IgnoreCall>;

}  // namespace uvy::app
