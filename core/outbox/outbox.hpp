#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/events/event.hpp"
#include "core/json/reader.hpp"
#include "core/outbox/event_id.hpp"
#include "core/sqlite/sqlite.hpp"
#include "platform/runtime/clock.hpp"
#include "platform/runtime/random.hpp"

namespace uvy {

inline constexpr std::string_view kOutboxFileName = "outbox.sqlite3";
inline constexpr std::int64_t kOutboxSchemaVersion = 2;

// Migration steps, run as they stand; each is one batch of statements.
inline constexpr std::string_view kOutboxMigrationStep1 =
    "CREATE TABLE outbox_events (\n"
    "        seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "        id TEXT NOT NULL UNIQUE,\n"
    "        source TEXT NOT NULL,\n"
    "        started_at_ms INTEGER NOT NULL,\n"
    "        duration_ms INTEGER NOT NULL,\n"
    "        data TEXT NOT NULL,\n"
    "        created_at_ms INTEGER NOT NULL,\n"
    "        uploaded_at_ms INTEGER,\n"
    "        server_seq TEXT\n"
    "    ) STRICT;\n"
    "    CREATE INDEX outbox_events_pending ON outbox_events (seq) WHERE uploaded_at_ms IS NULL;";

inline constexpr std::string_view kOutboxMigrationStep2 =
    "CREATE TABLE outbox_meta (\n"
    "        key TEXT PRIMARY KEY,\n"
    "        value TEXT NOT NULL\n"
    "    ) STRICT;";

inline constexpr std::string_view kOutboxInsertEvent =
    "INSERT INTO outbox_events (id, source, started_at_ms, duration_ms, data, created_at_ms)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (id) DO NOTHING";

inline constexpr std::string_view kOutboxSelectOwner =
    "SELECT value FROM outbox_meta WHERE key = ?1";

inline constexpr std::string_view kOutboxDeleteRow = "DELETE FROM outbox_events WHERE seq = ?1";

inline constexpr std::string_view kOutboxMarkUploaded =
    "UPDATE outbox_events SET uploaded_at_ms = ?1, server_seq = ?2\n"
    "                         WHERE seq = ?3 AND uploaded_at_ms IS NULL";

// The open store. One for the process, used only under the outbox lock.
struct Outbox {
  EventIdGenerator ids;
  sqlite::Connection conn;
  // Read once per append: the rows' created_at_ms and the ids' millisecond.
  runtime::WallClock clock;
  // The random bits of the event ids.
  runtime::RandomSource random;
};

// One pending row as the upload cycle reads it for sending.
struct PendingEvent {
  std::int64_t seq = 0;
  std::string id;
  std::string source;
  std::int64_t started_at_ms = 0;
  std::int64_t duration_ms = 0;
  std::string data;

  bool operator==(const PendingEvent&) const = default;
};

enum class EventRejectReason : std::uint8_t {
  Invalid = 0,
  IdConflict = 1,
  InFuture = 2,
  TooOld = 3,
  Unknown = 4,
};

std::string_view event_reject_reason_name(EventRejectReason reason);
// Any text other than the five names reads as Unknown.
EventRejectReason event_reject_reason_from_text(std::string_view text);

// The service's answer for one uploaded event.
struct EventCreated {
  std::string id;
  std::string seq;
  bool operator==(const EventCreated&) const = default;
};
struct EventDuplicate {
  std::string id;
  std::string seq;
  bool operator==(const EventDuplicate&) const = default;
};
struct EventRejected {
  std::optional<std::string> id;
  EventRejectReason error = EventRejectReason::Unknown;
  bool operator==(const EventRejected&) const = default;
};
using EventItemResult = std::variant<EventCreated, EventDuplicate, EventRejected>;

struct ResultTally {
  std::uint64_t marked = 0;
  std::uint64_t missing = 0;
  std::uint64_t unmatched = 0;
  // Only reasons that occurred have an entry.
  std::map<EventRejectReason, std::uint64_t> rejected_by_reason;

  bool operator==(const ResultTally&) const = default;
};

struct OutboxError {
  struct Sqlite {
    sqlite::Error error;
    bool operator==(const Sqlite&) const = default;
  };
  struct Json {
    json::JsonError error;
    bool operator==(const Json&) const = default;
  };
  struct Invalid {
    EventError error;
    bool operator==(const Invalid&) const = default;
  };
  struct SchemaTooNew {
    std::int64_t found = 0;
    std::int64_t known = kOutboxSchemaVersion;
    bool operator==(const SchemaTooNew&) const = default;
  };
  struct NotOwner {
    bool operator==(const NotOwner&) const = default;
  };
  // A negative user_version: no build wrote it, so the file is not treated as empty.
  struct SchemaUnknown {
    std::int64_t found = 0;
    bool operator==(const SchemaUnknown&) const = default;
  };

  std::variant<Sqlite, Json, Invalid, SchemaTooNew, NotOwner, SchemaUnknown> value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  bool operator==(const OutboxError&) const = default;
};

// "outbox database: ...", "event not stored: ...", and so on.
std::string outbox_error_display(const OutboxError& error);
// "Sqlite(...)", "Invalid(AppEmpty)", "SchemaTooNew { found: 3, known: 2 }", "NotOwner".
std::string outbox_error_debug(const OutboxError& error);

template <class T>
using OutboxResult = std::expected<T, OutboxError>;

// Opens (creating when missing) "outbox.sqlite3" in `data_dir` and migrates it to the schema
// this build knows.
OutboxResult<Outbox> outbox_open(const std::filesystem::path& data_dir,
                                 runtime::WallClock clock = runtime::system_wall_clock(),
                                 runtime::RandomSource random = runtime::system_random_source());

// Stores a non-empty batch for `owner` in one transaction and returns the new ids in input
// order. The whole batch is refused when one event is invalid or `owner` does not own the store.
OutboxResult<std::vector<std::string>> outbox_append(Outbox& outbox, std::string_view owner,
                                                     const std::vector<ActivityEvent>& events);

// The account that owns the stored events, or none when no account has claimed the store.
sqlite::Result<std::optional<std::string>> outbox_read_owner(sqlite::Connection& conn);

// A stored row's payload from its source and data columns.
OutboxResult<EventData> outbox_decode_row(std::string_view source, std::string_view data);

// Marks or deletes the rows of a sent batch by the service's results, all in one transaction.
// Each row is changed once at most, by the first result naming it.
sqlite::Result<ResultTally> outbox_apply_results(Outbox& outbox,
                                                 const std::vector<PendingEvent>& batch,
                                                 const std::vector<EventItemResult>& results,
                                                 std::int64_t now_ms);

}  // namespace uvy
