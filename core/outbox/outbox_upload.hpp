#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/json/document.hpp"
#include "core/outbox/outbox.hpp"

// What the upload cycle does with the outbox besides appending and applying results: reading the
// pending rows, dropping rows, purging what was uploaded long ago, and reading the service's
// per-event results.
namespace uvy {

inline constexpr std::string_view kOutboxSelectPending =
    "SELECT seq, id, source, started_at_ms, duration_ms, data FROM outbox_events\n"
    "             WHERE uploaded_at_ms IS NULL ORDER BY seq LIMIT ?1";

// By its seq, and only while it is still pending: after a 413 for a one-event batch, the event
// that was refused goes, not whichever row comes first by then.
inline constexpr std::string_view kOutboxDeletePending =
    "DELETE FROM outbox_events WHERE seq = ?1 AND uploaded_at_ms IS NULL";

inline constexpr std::string_view kOutboxPurgeUploaded =
    "DELETE FROM outbox_events WHERE uploaded_at_ms IS NOT NULL AND uploaded_at_ms < ?1";

inline constexpr std::int64_t kOutboxKeepUploadedMs = 86400000;

// Up to `limit` pending rows in seq order.
sqlite::Result<std::vector<PendingEvent>> outbox_read_pending(sqlite::Connection& conn,
                                                              std::int64_t limit);

// One pending row as the read holds it; its texts are valid only while `each` runs.
struct PendingEventView {
  std::int64_t seq = 0;
  std::string_view id;
  std::string_view source;
  std::int64_t started_at_ms = 0;
  std::int64_t duration_ms = 0;
  std::string_view data;
};

// The same read, row by row and without copying the texts; `each` returns false to end it early.
sqlite::Result<void> outbox_each_pending(sqlite::Connection& conn, std::int64_t limit,
                                         const std::function<bool(const PendingEventView&)>& each);

// Deletes one pending row in a committed write of its own; true when a row went.
sqlite::Result<bool> outbox_delete_pending(sqlite::Connection& conn, std::int64_t seq);

// Deletes the rows uploaded before `before_ms`; the number of rows deleted.
sqlite::Result<std::int64_t> outbox_purge_uploaded(sqlite::Connection& conn,
                                                   std::int64_t before_ms);

// The "status" tag of one result: "created", "duplicate" or "rejected".
enum class EventItemStatus : std::uint8_t { Created, Duplicate, Rejected };

// The readers of the results of POST /v1/events, for values read with json::parse_document. A
// result is an object with "status" anywhere among its keys, or the array [status, id, seq |
// error]; unknown keys are skipped, a key given twice is refused. The reason of a rejection is
// its text (any other text is "unknown") or its index (4 or more is "unknown").
json::Result<EventItemStatus> read_event_item_status(const json::Value& value);
json::Result<EventItemResult> read_event_item_result(const json::Document& document,
                                                     const json::Value& value);
json::Result<std::vector<EventItemResult>> read_event_results(const json::Document& document,
                                                              const json::Value& value);

}  // namespace uvy
