#include "core/presence/presence.hpp"

#include <algorithm>
#include <utility>

#include "core/time/saturating.hpp"
#include "core/tracker/span.hpp"

namespace uvy {

namespace {

void push_status(std::vector<ActivityEvent>& out, AfkStatus status, std::int64_t start,
                 std::int64_t end) {
  push_event(out, DesktopAfkData{status}, start, end);
}

// Presence was sampled later than now or more than the gap ago.
bool presence_stale(const PresenceSpan& span, std::int64_t now) {
  return span.last_seen_ms &&
         (now < *span.last_seen_ms || sat_sub(now, *span.last_seen_ms) > span.max_gap_ms);
}

// Where an open status ends when it is cut without a new sample: an active status at its last
// input; any other at now, unless presence went unobserved, when it ends where it was last seen.
std::int64_t presence_cut(const PresenceSpan& span, std::int64_t now) {
  const PresenceCurrent& current = *span.current;
  if (current.status == AfkStatus::Active || presence_stale(span, now)) return current.end_ms;
  return std::max(current.end_ms, now);
}

}  // namespace

PresenceReading sample_presence(PresenceProbe& probe, std::int64_t now) {
  PresenceReading reading;
  const auto state = probe.session_state();
  const auto idle = probe.idle_ms();
  if (!state) {
    reading.failure = SourceFailure{1, state.error()};
    return reading;
  }
  reading.state = *state;
  std::optional<std::int64_t> input_at;
  if (idle) input_at = sat_sub(now, std::max<std::int64_t>(*idle, 0));
  switch (*state) {
    case SessionState::Active:
      if (!idle) {
        reading.failure = SourceFailure{1, idle.error()};
        return reading;
      }
      reading.sample =
          PresenceSample{*idle < kIdleThresholdMs ? AfkStatus::Active : AfkStatus::Afk, input_at};
      break;
    case SessionState::Locked:
      reading.sample = PresenceSample{AfkStatus::Locked, input_at};
      break;
    default:
      reading.sample = PresenceSample{AfkStatus::Asleep, input_at};
      break;
  }
  return reading;
}

std::vector<ActivityEvent> apply_sleep_gap(PresenceSpan& span, const SleepGap& gap) {
  std::vector<ActivityEvent> out;
  if (span.current && gap.end > span.current->start_ms && gap.start < gap.end) {
    const PresenceCurrent current = *span.current;
    const std::int64_t c = std::max(current.start_ms, std::min(current.end_ms, gap.start));
    push_status(out, current.status, current.start_ms, c);
    if (current.status == AfkStatus::Active) {
      // Between the last input and the last look before the sleep the user was away.
      const std::int64_t seen = span.last_seen_ms.value_or(current.end_ms);
      push_status(out, AfkStatus::Afk, c, std::min(seen, gap.start));
    }
    span.current.reset();
  }
  std::int64_t p = std::max(gap.start, sat_sub(gap.end, kSleepLookBackMs));
  while (p < gap.end) {
    const std::int64_t length = std::min(gap.end - p, kAsleepPieceMs);
    push_status(out, AfkStatus::Asleep, p, p + length);
    p += length;
  }
  return out;
}

std::vector<ActivityEvent> apply_presence_sample(PresenceSpan& span,
                                                 const std::optional<PresenceSample>& sample,
                                                 std::int64_t now) {
  std::vector<ActivityEvent> out;
  if (span.current && (now < span.current->end_ms || presence_stale(span, now))) {
    push_status(out, span.current->status, span.current->start_ms, span.current->end_ms);
    span.current.reset();
  }
  span.last_seen_ms = now;

  if (!sample) {
    if (span.current) {
      push_status(out, span.current->status, span.current->start_ms, presence_cut(span, now));
      span.current.reset();
    }
    return out;
  }

  const AfkStatus next = sample->status;
  if (!span.current) {
    span.current = PresenceCurrent{next, now, now};
    return out;
  }

  PresenceCurrent& current = *span.current;
  const AfkStatus was = current.status;
  if (was == next) {
    if (next == AfkStatus::Active) {
      const std::int64_t e = std::max(sample->input_at_ms.value_or(current.end_ms), current.end_ms);
      if (sat_sub(e, current.start_ms) >= span.max_length_ms) {
        push_status(out, was, current.start_ms, e);
        current.start_ms = e;
      }
      current.end_ms = e;
    } else {
      if (sat_sub(now, current.start_ms) >= span.max_length_ms) {
        push_status(out, was, current.start_ms, now);
        current.start_ms = now;
      }
      current.end_ms = now;
    }
    return out;
  }

  if (was == AfkStatus::Active) {
    const std::int64_t last_input =
        std::max(sample->input_at_ms.value_or(current.end_ms), current.end_ms);
    const std::int64_t e = std::min(last_input, now);
    push_status(out, was, current.start_ms, e);
    if (next == AfkStatus::Afk) {
      current = PresenceCurrent{next, e, now};
    } else {
      // Input stopped before the lock or the sleep was seen: that stretch was away.
      if (last_input < now) push_status(out, AfkStatus::Afk, e, now);
      current = PresenceCurrent{next, now, now};
    }
    return out;
  }

  if (next == AfkStatus::Active) {
    const std::int64_t e =
        std::min(std::max(sample->input_at_ms.value_or(now), current.end_ms), now);
    push_status(out, was, current.start_ms, e);
    current = PresenceCurrent{next, e, e};
    return out;
  }

  push_status(out, was, current.start_ms, now);
  current = PresenceCurrent{next, now, now};
  return out;
}

std::vector<ActivityEvent> presence_checkpoint(PresenceSpan& span, std::int64_t now) {
  std::vector<ActivityEvent> out;
  if (!span.current) return out;
  const std::int64_t c = presence_cut(span, now);
  if (span.current->start_ms < c) {
    push_status(out, span.current->status, span.current->start_ms, c);
    span.current->start_ms = c;
  }
  span.current->end_ms = c;
  return out;
}

std::vector<ActivityEvent> presence_close(PresenceSpan& span, std::int64_t now) {
  std::vector<ActivityEvent> out;
  if (span.current)
    push_status(out, span.current->status, span.current->start_ms, presence_cut(span, now));
  span.current.reset();
  span.last_seen_ms.reset();
  return out;
}

}  // namespace uvy
