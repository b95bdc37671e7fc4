#include "app/upload/upload.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <variant>

#include "app/lib/base/shell_event_sink.hpp"
#include "app/upload/upload_wire.hpp"
#include "core/events/event_json.hpp"
#include "core/outbox/outbox_upload.hpp"
#include "core/time/saturating.hpp"
#include "core/time/time.hpp"
#include "platform/runtime/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/shell/app.hpp"

// GCC 12 takes Asio's frame deallocation for a mismatched delete (the frame's own operator
// delete frees what aligned_alloc gave); the frames of these coroutines set it off.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace uvy::app {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

constexpr std::uint32_t kMaxAttempts = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kRetryBaseMs = 5000;
constexpr std::uint64_t kRetryCapMs = 300000;
constexpr std::size_t kBodyFrame = 16;  // {"events":[ and ]} around the events, estimated
constexpr std::string_view kBatchBodyOpen = R"({"events":[)";
constexpr std::string_view kBatchBodyClose = "]}";
constexpr std::size_t kEventBodyGuess = 256;  // room reserved per row read

// A batch read for one request; the rows without their payload texts.
struct Batch {
  std::vector<PendingEvent> rows;
  std::string body;
};
// The read ended the cycle instead.
struct Ended {
  CycleOutcome outcome;
};

std::int64_t now_of(const UploadContext& context) {
  return std::max<std::int64_t>(context.clock(), 0);
}

void log_store_error(const sqlite::Error& error) {
  log::error(kUploadLogTarget, "{}", outbox_error_display(OutboxError{OutboxError::Sqlite{error}}));
}

CycleOutcome fail(const UploadContext& context, UploadState& state, std::string error) {
  return upload_fail(state, std::move(error), now_of(context), random_unit(context.random));
}

// The service's time moved onto ours by the gap between its clock and ours at that answer.
std::optional<std::int64_t> local_change_time(const ServerTrackingSettings& tracking,
                                              const ApiReply& reply) {
  if (!tracking.changed_at) return std::nullopt;
  const auto parsed = parse_rfc3339_ms(*tracking.changed_at);
  if (!parsed) return std::nullopt;
  if (!reply.server_time) return parsed;
  return sat_add(*parsed, sat_sub(reply.received_at, *reply.server_time));
}

std::string_view decode_failure_kind(const OutboxError& error) {
  const auto* json = std::get_if<OutboxError::Json>(&error.value);
  if (!json) return "not an event";
  switch (json->error.kind) {
    case json::JsonErrorKind::Syntax:
      return "not JSON";
    case json::JsonErrorKind::TrailingCharacters:
      return "trailing characters";
    case json::JsonErrorKind::DuplicateKey:
      return "a duplicate key";
    case json::JsonErrorKind::TooDeep:
      return "nested too deep";
    case json::JsonErrorKind::InvalidType:
      return "a value of the wrong type";
    case json::JsonErrorKind::InvalidValue:
      return "a value out of range";
    case json::JsonErrorKind::InvalidLength:
      return "a wrong number of fields";
    case json::JsonErrorKind::MissingField:
      return "a missing field";
    case json::JsonErrorKind::UnknownField:
      return "an unknown field";
    case json::JsonErrorKind::UnknownVariant:
      return "an unknown kind";
  }
  return "unreadable";
}

// The pending rows for one request, under one hold of the outbox lock. A row that cannot be
// decoded is dropped in a write of its own, so it no longer stops every later upload.
std::variant<Batch, Ended> read_batch(const UploadContext& context, UploadState& state,
                                      const std::string& user_id) {
  auto locked = context.outbox->lock();
  if (!locked) return Ended{fail(context, state, "outbox unavailable")};
  Outbox& outbox = **locked;
  const std::int64_t limit =
      state.batch_size == 0
          ? 1
          : static_cast<std::int64_t>(std::min(state.batch_size, kUploadBatchEvents));

  for (;;) {
    std::vector<std::int64_t> unreadable;
    Batch batch;
    {
      auto tx = sqlite::Transaction::begin(outbox.conn, "BEGIN");
      if (!tx) {
        log_store_error(tx.error());
        return Ended{fail(context, state, "outbox unreadable")};
      }
      auto owner = outbox_read_owner(outbox.conn);
      if (!owner) {
        log_store_error(owner.error());
        return Ended{fail(context, state, "outbox unreadable")};
      }
      // Another account's events are neither sent nor purged.
      if (!*owner || **owner != user_id) return Ended{CycleOutcome{}};
      // The events go straight into the body, joined as event_batch_body joins them; an event
      // past the size cap is cut off again.
      std::string& body = batch.body;
      body.reserve(std::min(kUploadBatchBytes, static_cast<std::size_t>(limit) * kEventBodyGuess));
      body += kBatchBodyOpen;
      std::size_t size = kBodyFrame;
      bool any = false;
      auto read = outbox_each_pending(outbox.conn, limit, [&](const PendingEventView& row) {
        any = true;
        const std::size_t mark = body.size();
        const bool first = batch.rows.empty();
        if (!first) body += ',';
        const std::string started_at = format_rfc3339_ms(row.started_at_ms);
        // Most rows are spliced from their stored text; the others are decoded and written.
        if (!write_upload_event_json_stored(row.id, started_at, row.duration_ms, row.source,
                                            row.data, body)) {
          auto data = outbox_decode_row(row.source, row.data);
          if (!data) {
            // Its seq and the kind of error only: the reader's texts quote keys and values, and
            // the data may hold what the user typed.
            log::error(kUploadLogTarget, "an unreadable outbox row was dropped (seq {}): {}",
                       row.seq, decode_failure_kind(data.error()));
            unreadable.push_back(row.seq);
            body.resize(mark);
            return true;
          }
          write_upload_event_json(
              UploadEvent{std::string(row.id), started_at, row.duration_ms, std::move(*data)},
              body);
        }
        const std::size_t grown = size + (body.size() - mark);
        if (!first && grown > kUploadBatchBytes) {
          body.resize(mark);
          return false;
        }
        size = grown;
        // Applying the results needs only the id and the seq.
        batch.rows.push_back(PendingEvent{row.seq,
                                          std::string(row.id),
                                          std::string(row.source),
                                          row.started_at_ms,
                                          row.duration_ms,
                                          {}});
        return true;
      });
      if (!read) {
        log_store_error(read.error());
        return Ended{fail(context, state, "outbox unreadable")};
      }
      if (!any) return Batch{};
      body += kBatchBodyClose;
      // The read writes nothing; the transaction rolls back here.
    }
    for (const std::int64_t seq : unreadable) {
      if (auto dropped = outbox_delete_pending(outbox.conn, seq); !dropped) {
        log_store_error(dropped.error());
        return Ended{fail(context, state, "outbox unreadable")};
      }
    }
    // Rows that could not be read were all there was of this read: read again.
    if (!batch.rows.empty() || unreadable.empty()) return batch;
  }
}

void mark_last_upload(const UploadContext& context) {
  if (auto locked = context.status->lock()) (*locked)->last_upload_at_ms = now_of(context);
}

void drop_single_event(const UploadContext& context, std::int64_t seq) {
  log::warn(kUploadLogTarget, "an event too large for the server was dropped (413)");
  auto locked = context.outbox->lock();
  if (!locked) return;
  (void)outbox_delete_pending((*locked)->conn, seq);
}

void purge(const UploadContext& context) {
  auto locked = context.outbox->lock();
  if (!locked) return;
  (void)outbox_purge_uploaded((*locked)->conn, sat_sub(now_of(context), kOutboxKeepUploadedMs));
}

// Sends PendingPause and waits at most 5 s; none for a tracker that is gone, silent or drops
// the reply.
awaitable<std::optional<bool>> ask_pending_pause(const UploadContext& context) {
  auto [reply, answer] = runtime::oneshot<std::optional<bool>>();
  if (!context.tracker.send(TrackerMessage{tracker_msg::PendingPause{std::move(reply)}})) {
    co_return std::nullopt;
  }
  auto pending = co_await answer.receive_for(*context.sleeper, 5s);
  if (!pending) co_return std::nullopt;
  co_return *pending;
}

awaitable<void> push_pause(const UploadContext& context, const std::string& token) {
  const std::optional<bool> pending = co_await ask_pending_pause(context);
  if (!pending) co_return;
  auto reply = co_await api_send(*context.api, HttpMethod::Patch, "/v1/me/settings", token,
                                 tracking_pause_body(*pending), context.settings_timeout_ms);
  if (!reply) {
    log::warn(kUploadLogTarget, "pause not saved on the server ({})",
              api_send_error_text(reply.error()));
    co_return;
  }
  if (reply->status != 200) {
    log::warn(kUploadLogTarget, "pause not saved on the server ({})", reply->status);
    co_return;
  }
  (void)context.tracker.send(TrackerMessage{tracker_msg::PauseSynced{*pending}});
}

void emit_status(const UploadContext& context, const UploadStatus& status) {
  if (!context.events) return;
  try {
    (void)context.events->emit_all(kUploadStatusEvent, upload_status_json(status));
  } catch (...) {
    // A failure to emit is ignored.
  }
}

// The retry time of `state` on the sleeper's clock; no failure sets one further off than the
// longest delay.
std::optional<std::chrono::nanoseconds> retry_time(const UploadContext& context,
                                                   const UploadState& state) {
  if (!state.retry_at) return std::nullopt;
  const std::int64_t delay = std::clamp<std::int64_t>(sat_sub(*state.retry_at, now_of(context)), 0,
                                                      static_cast<std::int64_t>(kRetryCapMs));
  return context.sleeper->now() + std::chrono::milliseconds(delay);
}

}  // namespace

double random_unit(const runtime::RandomSource& random) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random || !random(bytes)) return 0;
  std::uint64_t bits = 0;
  std::memcpy(&bits, bytes.data(), sizeof bits);
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

CycleOutcome upload_fail(UploadState& state, std::string error, std::int64_t now_ms, double r) {
  const std::uint32_t before = state.attempts;
  if (state.attempts != kMaxAttempts) ++state.attempts;
  const std::uint64_t cap =
      std::min(kRetryBaseMs << std::min<std::uint32_t>(before, 30), kRetryCapMs);
  const double half = static_cast<double>(cap) * 0.5;
  r = std::isnan(r) ? 0 : std::clamp(r, 0.0, 1.0);
  const double delay_f = std::floor(half + half * r);
  std::int64_t delay = 0;
  if (std::isnan(delay_f)) {
    delay = 0;
  } else if (delay_f > 9.223372036854775e18) {
    delay = std::numeric_limits<std::int64_t>::max();
  } else {
    delay = static_cast<std::int64_t>(delay_f);
  }
  state.retry_at = sat_add(now_ms, delay);
  return CycleOutcome{true, std::move(error)};
}

awaitable<CycleOutcome> upload_cycle(const UploadContext& context, UploadState& state) {
  state.refresh_tried = false;
  bool settings_refresh_tried = false;
  AppApiClient& api = *context.api;

  // Settings pull.
  std::string token;
  std::string user_id;
  for (;;) {
    auto sent = co_await api_send_with_session(api, HttpMethod::Get, "/v1/me/settings",
                                               std::nullopt, context.settings_timeout_ms);
    if (!sent) {
      if (sent.error() == ApiSendError::NoToken) co_return CycleOutcome{false, "signed out"};
      co_return fail(context, state, std::string(api_send_error_text(sent.error())));
    }
    token = sent->grant.access_token;
    user_id = sent->grant.user_id;
    const ApiReply& reply = sent->reply;
    if (reply.status == 401 && !settings_refresh_tried) {
      settings_refresh_tried = true;
      const bool usable = co_await api.token_source().refresh_rejected_token(token);
      if (usable) continue;
      co_return fail(context, state, "session refresh failed");
    }
    if (reply.status == 200) {
      auto settings = read_settings_answer(reply.body);
      if (settings && *settings) {
        (void)context.tracker.send(TrackerMessage{tracker_msg::ServerTracking{
            local_change_time(**settings, reply), (*settings)->paused}});
      }
    }
    break;
  }

  co_await push_pause(context, token);

  // Batches.
  bool rows_uploaded = false;
  for (int pass = 0; pass < kUploadPassesPerCycle; ++pass) {
    auto read = read_batch(context, state, user_id);
    if (auto* ended = std::get_if<Ended>(&read)) co_return std::move(ended->outcome);
    Batch& batch = std::get<Batch>(read);
    if (batch.rows.empty()) break;
    // The cycle writes nothing until the answer is in: the log is copied meanwhile.
    if (auto locked = context.outbox->lock()) (*locked)->conn.checkpoint_in_background();

    auto posted = co_await api_send(api, HttpMethod::Post, "/v1/events", token,
                                    std::move(batch.body), context.events_timeout_ms);
    if (!posted) co_return fail(context, state, std::string(api_send_error_text(posted.error())));
    const std::uint16_t status = posted->status;

    if (status == 200) {
      state.attempts = 0;
      state.retry_at.reset();
      state.batch_size = std::min(state.batch_size * 2, kUploadBatchEvents);
      auto answer = read_event_batch_response(posted->body);
      if (!answer) co_return fail(context, state, "unreadable answer");
      std::optional<sqlite::Result<ResultTally>> tally;
      {
        auto locked = context.outbox->lock();
        if (!locked) co_return fail(context, state, "outbox unavailable");
        tally = outbox_apply_results(**locked, batch.rows, answer->results, now_of(context));
      }
      if (!*tally) {
        log_store_error(tally->error());
        co_return fail(context, state, "outbox write failed");
      }
      if ((*tally)->marked > 0) rows_uploaded = true;
      const auto& by_reason = (*tally)->rejected_by_reason;
      const std::uint64_t refused =
          std::accumulate(by_reason.begin(), by_reason.end(), std::uint64_t{0},
                          [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
      if (refused > 0) {
        log::warn(kUploadLogTarget, "server refused {} event(s) (dropped, A28)", refused);
      }
      if (rows_uploaded) mark_last_upload(context);
      continue;
    }

    if (status == 401 && !state.refresh_tried) {
      state.refresh_tried = true;
      const bool usable = co_await api.token_source().refresh_rejected_token(token);
      if (!usable) co_return fail(context, state, "session refresh failed");
      auto grant = co_await api.token_source().fresh_access_token();
      if (!grant) co_return fail(context, state, "session refresh failed");
      if (grant->user_id != user_id) co_return CycleOutcome{};
      token = grant->access_token;
      continue;
    }

    if (status == 413) {
      const std::size_t held = batch.rows.size();
      state.batch_size = held < 3 ? 1 : held / 2;
      if (held == 1) drop_single_event(context, batch.rows.front().seq);
      continue;
    }

    co_return fail(context, state, fmt::format("server answered {}", status));
  }

  purge(context);
  co_return CycleOutcome{};
}

awaitable<void> upload_loop(UploadContext context) {
  UploadState state;
  runtime::Sleeper& sleeper = *context.sleeper;
  // The retry time on the sleeper's monotonic clock: a step of the wall clock while a retry is
  // pending neither holds uploads back for the length of the step nor brings the retry forward.
  std::optional<std::chrono::nanoseconds> retry_due;
  for (;;) {
    if (retry_due && *retry_due > sleeper.now()) {
      (void)co_await context.wake.wait_for(sleeper, *retry_due - sleeper.now());
    } else {
      co_await context.wake.wait();
    }
    // While a retry is pending, wake-ups are taken but only the retry time starts a cycle.
    if (retry_due && sleeper.now() < *retry_due) continue;

    // A fault inside one cycle (a failed allocation, say) must not end uploads for the rest of
    // the run: it is logged and the loop waits for its next cycle.
    CycleOutcome outcome;
    try {
      outcome = co_await upload_cycle(context, state);
    } catch (const std::exception& error) {
      log::error(kUploadLogTarget, "the upload cycle failed: {}", error.what());
      retry_due = retry_time(context, state);
      continue;
    }
    retry_due = retry_time(context, state);
    UploadStatus copy;
    {
      auto locked = context.status->lock();
      if (!locked) continue;
      (*locked)->last_error = outcome.error;
      (*locked)->retry_at_ms = outcome.retry_scheduled ? state.retry_at : std::nullopt;
      copy = **locked;
    }
    emit_status(context, copy);
  }
}

SharedUploadStatus upload_start(runtime::Runtime& runtime, UploadContext context) {
  if (!context.status) context.status = make_upload_status();
  if (!context.sleeper) context.sleeper = runtime.sleeper();
  SharedUploadStatus status = context.status;
  runtime.spawn_detached(upload_loop(std::move(context)));
  return status;
}

SharedUploadStatus upload_start(const shell::AppHandle& app, std::shared_ptr<AppApiClient> api,
                                SharedOutbox outbox, const TrackerHandle& tracker,
                                runtime::WakeSignal wake) {
  UploadContext context;
  context.api = std::move(api);
  context.outbox = std::move(outbox);
  context.tracker = tracker.sender;
  context.wake = std::move(wake);
  context.events = std::make_shared<ShellEventSink>(app);
  return upload_start(*app.runtime(), std::move(context));
}

}  // namespace uvy::app
