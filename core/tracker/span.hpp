#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/events/event.hpp"
#include "core/time/saturating.hpp"

namespace uvy {

inline constexpr std::int64_t kSpanMaxLengthMs = 60000;
inline constexpr std::int64_t kSpanMaxGapMs = 60000;

// Appends `data` over [start, end) when that is longer than 0.
inline void push_event(std::vector<ActivityEvent>& out, EventData data, std::int64_t start,
                       std::int64_t end) {
  if (end > start) out.push_back({std::move(data), start, sat_sub(end, start)});
}

// One kind of observation that is being timed: the value seen and since when it holds.
template <class T>
struct OpenSpan {
  struct Current {
    T value;
    std::int64_t start_ms = 0;

    bool operator==(const Current&) const = default;
  };

  std::optional<std::int64_t> last_seen_ms;  // the last step that sampled this span's source
  std::optional<Current> current;
  std::int64_t max_length_ms = kSpanMaxLengthMs;  // an unchanged value this long is emitted
  std::int64_t max_gap_ms = kSpanMaxGapMs;        // unsampled this long: closed at last seen

  bool operator==(const OpenSpan&) const = default;
};

// The span's source was sampled later than now (the clock went back) or too long ago, so what
// it holds is known only up to its last-seen time.
template <class T>
bool span_stale(const OpenSpan<T>& span, std::int64_t now) {
  return span.last_seen_ms &&
         (now < *span.last_seen_ms || sat_sub(now, *span.last_seen_ms) > span.max_gap_ms);
}

// One sample of the span's source; `value` is none when nothing is to be recorded.
template <class T>
void span_update(OpenSpan<T>& span, std::optional<T> value, std::int64_t now,
                 std::vector<ActivityEvent>& out) {
  if (span_stale(span, now)) {
    if (span.current) {
      push_event(out, std::move(span.current->value), span.current->start_ms, *span.last_seen_ms);
      span.current.reset();
    }
  }
  span.last_seen_ms = now;
  if (span.current && value && span.current->value == *value) {
    if (sat_sub(now, span.current->start_ms) >= span.max_length_ms) {
      push_event(out, span.current->value, span.current->start_ms, now);
      span.current->start_ms = now;
    }
    return;
  }
  if (span.current) push_event(out, std::move(span.current->value), span.current->start_ms, now);
  span.current.reset();
  if (value) span.current = typename OpenSpan<T>::Current{std::move(*value), now};
}

// Emits the open value up to now and restarts it there. A stale span is only emitted up to its
// last sample: time nobody observed is not recorded.
template <class T>
void span_checkpoint(OpenSpan<T>& span, std::int64_t now, std::vector<ActivityEvent>& out) {
  if (!span.current) return;
  const std::int64_t cut = span_stale(span, now) ? *span.last_seen_ms : now;
  if (span.current->start_ms < cut) {
    push_event(out, span.current->value, span.current->start_ms, cut);
    span.current->start_ms = cut;
  }
}

template <class T>
void span_close(OpenSpan<T>& span, std::int64_t now, std::vector<ActivityEvent>& out) {
  if (span.current) {
    const std::int64_t cut = span_stale(span, now) ? *span.last_seen_ms : now;
    push_event(out, std::move(span.current->value), span.current->start_ms, cut);
  }
  span.current.reset();
  span.last_seen_ms.reset();
}

}  // namespace uvy
