#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "core/tracker/pause.hpp"
#include "core/tracker/tracker.hpp"
#include "platform/os/time_zone.hpp"

// The pause rules, as pure functions over the tracker's pause record. No pause lasts longer than
// 48 h; every addition of it saturates at the i64 limit.
namespace uvy::app {

inline constexpr std::int64_t kDayMs = 86400000;

// What the caller does after a rule: make the presence and window, call and place samplings due
// (the pause ended or tracking goes on), or close the run (a pause began or holds).
enum class PauseEffect : std::uint8_t { MakeDue, CloseRun };

// paused false, until none, changed at t, pending.
void end_pause(StoredPause& pause, std::int64_t t);

// The stored pause as the tracker takes it at start-up: a pause older than 48 h, or past its
// end, is ended at once and marked pending.
StoredPause pause_at_startup(const StoredPause& stored, std::int64_t now);

PauseEffect apply_pause_until(StoredPause& pause, std::optional<std::int64_t> until_ms,
                              std::int64_t now);
PauseEffect apply_pause_for(StoredPause& pause, std::int64_t duration_ms, std::int64_t now);
// Also when not paused: pending is set all the same, so the service hears "not paused".
PauseEffect apply_resume(StoredPause& pause, std::int64_t now);
// The service's state wins over a pending local change only when it is newer, and over a settled
// one whenever it differs.
PauseEffect apply_server_tracking(StoredPause& pause, std::optional<std::int64_t> changed_at_ms,
                                  bool paused, std::int64_t now);
void apply_pause_synced(StoredPause& pause, bool paused);
// None when nothing is pending, else the paused flag to push.
std::optional<bool> pending_pause_answer(const StoredPause& pause);

// The status step's hold: while running and paused, a pause whose end has come is ended (true:
// still paused).
bool hold_pause(StoredPause& pause, std::int64_t now);

// The system zone's offset from UTC at `now`, in ms (saturating); 0 without a zone.
std::int64_t zone_offset_ms(os::TimeZone& zone, std::int64_t now);
// The next local midnight, with the offset of this moment.
std::int64_t next_local_midnight(std::int64_t now, std::int64_t offset_ms);

// The `tracking_pause` arguments: exactly one way to give the end.
struct PauseRequest {
  std::optional<std::int64_t> for_ms;
  std::optional<std::int64_t> until_ms;
  bool until_tomorrow = false;
};

inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kTrackerUnavailable = "tracker_unavailable";

// The end the request names, or "invalid_argument".
std::expected<std::int64_t, std::string_view> pause_request_end(const PauseRequest& request,
                                                                std::int64_t now,
                                                                std::int64_t offset_ms);

}  // namespace uvy::app
