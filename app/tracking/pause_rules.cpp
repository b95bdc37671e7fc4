#include "app/tracking/pause_rules.hpp"

#include <algorithm>
#include <limits>

#include "core/time/saturating.hpp"

namespace uvy::app {

namespace {

std::int64_t cap_from(std::int64_t t) { return sat_add(t, kMaxPauseMs); }

// Shared by the pause-until and pause-for rules, once the end is known.
PauseEffect pause_to(StoredPause& pause, std::int64_t end, std::int64_t now) {
  if (now >= end) {
    end_pause(pause, now);
    return PauseEffect::MakeDue;
  }
  pause.paused = true;
  pause.until_ms = end;
  pause.changed_at_ms = now;
  pause.pending = true;
  return PauseEffect::CloseRun;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

void end_pause(StoredPause& pause, std::int64_t t) {
  pause.paused = false;
  pause.until_ms.reset();
  pause.changed_at_ms = t;
  pause.pending = true;
}

StoredPause pause_at_startup(const StoredPause& stored, std::int64_t now) {
  StoredPause out = stored;
  if (!stored.paused) {
    out.until_ms.reset();
    return out;
  }
  const std::int64_t cap = cap_from(stored.changed_at_ms.value_or(now));
  const std::int64_t end = stored.until_ms && *stored.until_ms <= cap ? *stored.until_ms : cap;
  if (now < end) {
    out.until_ms = std::min(end, cap_from(now));
  } else {
    end_pause(out, now);
  }
  return out;
}

PauseEffect apply_pause_until(StoredPause& pause, std::optional<std::int64_t> until_ms,
                              std::int64_t now) {
  const std::int64_t limit = cap_from(now);
  const std::int64_t end = until_ms ? std::min(*until_ms, limit) : limit;
  return pause_to(pause, end, now);
}

PauseEffect apply_pause_for(StoredPause& pause, std::int64_t duration_ms, std::int64_t now) {
  const std::int64_t end =
      std::min(cap_from(now), sat_add(now, std::max<std::int64_t>(duration_ms, 0)));
  return pause_to(pause, end, now);
}

PauseEffect apply_resume(StoredPause& pause, std::int64_t now) {
  end_pause(pause, now);
  return PauseEffect::MakeDue;
}

PauseEffect apply_server_tracking(StoredPause& pause, std::optional<std::int64_t> changed_at_ms,
                                  bool paused, std::int64_t now) {
  // A missing local time counts as earlier than any time.
  const bool newer =
      changed_at_ms && (!pause.changed_at_ms || *changed_at_ms > *pause.changed_at_ms);
  const bool server_wins = pause.pending ? newer : paused != pause.paused;
  if (server_wins) {
    const std::int64_t c = changed_at_ms.value_or(now);
    pause.paused = paused;
    pause.pending = false;
    pause.changed_at_ms = c;
    if (!paused) {
      pause.until_ms.reset();
      return PauseEffect::MakeDue;
    }
    const std::int64_t cap = cap_from(c);
    if (cap <= now) {
      end_pause(pause, now);
      return PauseEffect::MakeDue;
    }
    pause.until_ms = std::min(cap, cap_from(now));
    return PauseEffect::CloseRun;
  }
  if (!pause.paused) return PauseEffect::MakeDue;
  const std::int64_t end = pause.until_ms.value_or(cap_from(now));
  if (end <= now) {
    end_pause(pause, now);
    return PauseEffect::MakeDue;
  }
  pause.until_ms = std::min(end, cap_from(now));
  return PauseEffect::CloseRun;
}

void apply_pause_synced(StoredPause& pause, bool paused) {
  if (pause.pending && pause.paused == paused) pause.pending = false;
}

std::optional<bool> pending_pause_answer(const StoredPause& pause) {
  if (!pause.pending) return std::nullopt;
  return pause.paused;
}

bool hold_pause(StoredPause& pause, std::int64_t now) {
  const std::int64_t end = pause.until_ms.value_or(cap_from(now));
  if (now < end) {
    pause.until_ms = std::min(end, cap_from(now));
    return true;
  }
  end_pause(pause, now);
  return false;
}

std::int64_t zone_offset_ms(os::TimeZone& zone, std::int64_t now) {
  const auto seconds = zone.offset_seconds_at(floor_div(now, 1000));
  if (!seconds) return 0;
  std::int64_t ms = 0;
  if (__builtin_mul_overflow(*seconds, std::int64_t{1000}, &ms)) {
    return *seconds > 0 ? std::numeric_limits<std::int64_t>::max()
                        : std::numeric_limits<std::int64_t>::min();
  }
  return ms;
}

std::int64_t next_local_midnight(std::int64_t now, std::int64_t offset_ms) {
  const std::int64_t local = sat_add(now, offset_ms);
  const std::int64_t midnight = sat_sub(floor_div(local, kDayMs) * kDayMs, offset_ms);
  return sat_add(midnight, kDayMs);
}

std::expected<std::int64_t, std::string_view> pause_request_end(const PauseRequest& request,
                                                                std::int64_t now,
                                                                std::int64_t offset_ms) {
  if (request.for_ms) {
    if (*request.for_ms < 1 || *request.for_ms > kMaxPauseMs || request.until_ms ||
        request.until_tomorrow) {
      return std::unexpected(kInvalidArgument);
    }
    return sat_add(now, *request.for_ms);
  }
  if (request.until_ms) {
    if (*request.until_ms <= now || request.until_tomorrow) {
      return std::unexpected(kInvalidArgument);
    }
    return *request.until_ms;
  }
  if (request.until_tomorrow) return next_local_midnight(now, offset_ms);
  return std::unexpected(kInvalidArgument);
}

}  // namespace uvy::app
