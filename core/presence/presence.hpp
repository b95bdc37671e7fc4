#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/events/event.hpp"
#include "core/os/probes.hpp"

// Whether the user is active, away, behind a locked screen or with the machine asleep, timed as
// desktop_afk events. An active period ends at the last input, not when the absence is noticed.
namespace uvy {

inline constexpr std::int64_t kIdleThresholdMs = 180000;     // idle this long or longer: away
inline constexpr std::int64_t kSleepLookBackMs = 604800000;  // longest stretch of a sleep kept
inline constexpr std::int64_t kAsleepPieceMs = 86400000;     // longest single asleep event

struct PresenceCurrent {
  AfkStatus status = AfkStatus::Active;
  std::int64_t start_ms = 0;
  // Active: the last input seen so far (never before start). Otherwise: the last step that
  // confirmed the status.
  std::int64_t end_ms = 0;

  bool operator==(const PresenceCurrent&) const = default;
};

struct PresenceSpan {
  std::optional<std::int64_t> last_seen_ms;  // the last step that sampled presence
  std::optional<PresenceCurrent> current;
  std::int64_t max_length_ms = 60000;
  std::int64_t max_gap_ms = 60000;

  bool operator==(const PresenceSpan&) const = default;
};

struct PresenceSample {
  AfkStatus status = AfkStatus::Active;
  std::optional<std::int64_t> input_at_ms;  // now minus the idle time, when it was read

  bool operator==(const PresenceSample&) const = default;
};

// What one presence sample read.
struct PresenceReading {
  std::optional<SessionState> state;  // none after a failed read
  std::optional<PresenceSample> sample;
  std::optional<SourceFailure> failure;  // source 1
};

// Reads the session state, then the idle time (always, also after a failed state read).
PresenceReading sample_presence(PresenceProbe& probe, std::int64_t now);

// Closes the span where the sleep began and covers the last kSleepLookBackMs of the sleep with
// asleep events of at most kAsleepPieceMs each.
std::vector<ActivityEvent> apply_sleep_gap(PresenceSpan& span, const SleepGap& gap);

std::vector<ActivityEvent> apply_presence_sample(PresenceSpan& span,
                                                 const std::optional<PresenceSample>& sample,
                                                 std::int64_t now);

// Emits the open status up to its end (active) or now (any other) and keeps it open there.
std::vector<ActivityEvent> presence_checkpoint(PresenceSpan& span, std::int64_t now);

// As the checkpoint, but the span becomes empty and forgets its last-seen time.
std::vector<ActivityEvent> presence_close(PresenceSpan& span, std::int64_t now);

}  // namespace uvy
