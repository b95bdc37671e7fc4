#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/sqlite/sqlite.hpp"

// The meeting store: an outbox of the meeting window's writes (meetings, caption lines, marks and
// notes) on "meetings.sqlite3", owned by one account at a time.
namespace uvy::app {

inline constexpr std::string_view kMeetingsFileName = "meetings.sqlite3";
inline constexpr std::int64_t kMeetingSchemaVersion = 1;
inline constexpr std::int64_t kMeetingBatchRows = 500;

inline constexpr std::string_view kMeetingCreateTables =
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); "
    "CREATE TABLE ops (seq INTEGER PRIMARY KEY AUTOINCREMENT, owner TEXT NOT NULL, "
    "meeting_id TEXT NOT NULL, kind TEXT NOT NULL CHECK (kind IN ('meeting', 'line', 'mark', "
    "'note')), key TEXT NOT NULL, body TEXT, UNIQUE (kind, key));";
inline constexpr std::string_view kMeetingReadOwner = "SELECT value FROM meta WHERE key = 'owner'";
inline constexpr std::string_view kMeetingSetOwner =
    "INSERT INTO meta (key, value) VALUES ('owner', ?1)\n"
    "             ON CONFLICT (key) DO UPDATE SET value = excluded.value";
inline constexpr std::string_view kMeetingQueueLine =
    "INSERT INTO ops (owner, meeting_id, kind, key, body) VALUES (?1, ?2, 'line', ?3, ?4) ON "
    "CONFLICT (kind, key) DO NOTHING";
inline constexpr std::string_view kMeetingQueueUpsert =
    "INSERT INTO ops (owner, meeting_id, kind, key, body) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT "
    "(kind, key) DO UPDATE SET body = excluded.body";
inline constexpr std::string_view kMeetingCountPending =
    "SELECT count(*) FROM ops WHERE owner = ?1";
inline constexpr std::string_view kMeetingReadBatch =
    "SELECT seq, meeting_id, kind, key, body FROM ops WHERE owner = ?1 ORDER BY seq LIMIT ?2";
// Also matches the body that was sent: a newer body queued for the same key while the request was
// in flight keeps the row, so it is sent next instead of being lost.
inline constexpr std::string_view kMeetingDeleteSent =
    "DELETE FROM ops WHERE seq = ?1 AND owner = ?2 AND body IS ?3";
// A sent line: its body never changes while it waits (a second write of its id is ignored), so
// the seq and the owner name it.
inline constexpr std::string_view kMeetingDeleteSentLine =
    "DELETE FROM ops WHERE seq = ?1 AND owner = ?2";
inline constexpr std::string_view kMeetingDeleteMeeting =
    "DELETE FROM ops WHERE meeting_id = ?1 AND owner = ?2";
inline constexpr std::string_view kMeetingDropOthers = "DELETE FROM ops WHERE owner <> ?1";

struct MeetingStoreError {
  enum class Kind : std::uint8_t { Sql, SchemaTooNew, NotOwner, Invalid };
  Kind kind = Kind::Sql;
  sqlite::Error sql;       // Sql only
  std::string_view label;  // Invalid only: "a line", "a mark" or "a meeting write"

  static MeetingStoreError from_sql(sqlite::Error error) {
    return {Kind::Sql, std::move(error), {}};
  }
  static MeetingStoreError invalid(std::string_view label) { return {Kind::Invalid, {}, label}; }
  bool operator==(const MeetingStoreError&) const = default;
};

// "meeting outbox: ..." as shown in logs.
std::string meeting_store_error_display(const MeetingStoreError& error);
// The variant's name, with its value in parentheses for Sql and Invalid.
std::string meeting_store_error_debug(const MeetingStoreError& error);

template <class T>
using MeetingStoreResult = std::expected<T, MeetingStoreError>;

// The prepared connection. Statements are prepared on first use and kept, since the queue and the
// upload loop run the same few statements over and over. The pending count of the account last
// counted is kept too and moved by the writes whose effect is known, so that queueing a line does
// not count the whole table again.
class MeetingStore {
 public:
  MeetingStore() = default;
  explicit MeetingStore(sqlite::Connection conn) : conn_(std::move(conn)) {}
  MeetingStore(MeetingStore&&) = default;
  MeetingStore& operator=(MeetingStore&&) = default;

  // For writes the store does not see: the kept count is dropped.
  sqlite::Connection& conn() {
    pending_.reset();
    return conn_;
  }
  sqlite::Result<sqlite::Transaction> begin_deferred() {
    return sqlite::Transaction::begin(conn_, "BEGIN DEFERRED");
  }
  std::int64_t changes() const { return conn_.changes(); }

  // The kept count of `owner`'s rows, if it is the account last counted.
  std::optional<std::int64_t> kept_pending(std::string_view owner) const {
    if (pending_ && pending_->owner == owner) return pending_->count;
    return std::nullopt;
  }
  void keep_pending(std::string_view owner, std::int64_t count) {
    pending_ = PendingCount{std::string(owner), count};
  }
  // After a committed write that added (or, negative, removed) this many of `owner`'s rows.
  void move_pending(std::string_view owner, std::int64_t delta) {
    if (pending_ && pending_->owner == owner) pending_->count += delta;
  }
  void forget_pending() { pending_.reset(); }

  enum class Sql : std::uint8_t {
    ReadOwner,
    SetOwner,
    QueueLine,
    QueueUpsert,
    CountPending,
    ReadBatch,
    DeleteSent,
    DeleteSentLine,
    DeleteMeeting,
    DropOthers,
  };
  // The statement, reset and with its bindings cleared of meaning (callers bind every parameter).
  sqlite::Result<sqlite::Statement*> statement(Sql which);

 private:
  struct PendingCount {
    std::string owner;
    std::int64_t count = 0;
  };

  sqlite::Connection conn_;
  std::optional<sqlite::Statement> statements_[10];
  std::optional<PendingCount> pending_;
};

// Resets a statement when the scope ends, so a read stopped before its last row holds no lock.
struct StatementReset {
  sqlite::Statement* statement;
  ~StatementReset() { statement->reset(); }
};

// Binds the values to ?1, ?2, ... in order; the first failure stops it.
template <class... Args>
sqlite::Result<void> bind_all(sqlite::Statement& statement, const Args&... args) {
  int index = 0;
  sqlite::Result<void> result;
  ((result = result ? statement.bind(++index, args) : result), ...);
  return result;
}

// Prepares the connection that setup opened (and put in WAL mode): synchronous NORMAL, a 5 s busy
// timeout, and the schema created or checked by its user_version.
MeetingStoreResult<MeetingStore> meeting_store_open(sqlite::Connection conn);

MeetingStoreResult<std::optional<std::string>> meeting_store_owner(MeetingStore& store);
MeetingStoreResult<std::int64_t> meeting_ops_pending_count(MeetingStore& store,
                                                           std::string_view owner);

// Exactly 36 bytes, "-" at 8, 13, 18 and 23 and a hexadecimal digit everywhere else.
bool is_uuid_text(std::string_view text);
// One JSON value, blanks around it allowed, that is an object. A key given twice is not refused.
bool is_json_object_text(std::string_view text);

// One caption line of a "lines" write.
struct LineIn {
  std::string id;
  std::string body;
  bool operator==(const LineIn&) const = default;
};

bool any_line_invalid(const std::vector<LineIn>& lines);

// One write of the meeting window, tagged by "kind" ("meeting", "lines", "mark", "note").
struct MeetingOp {
  struct Meeting {
    std::string meeting_id;
    std::string body;
    bool operator==(const Meeting&) const = default;
  };
  struct Lines {
    std::string meeting_id;
    std::vector<LineIn> lines;
    bool operator==(const Lines&) const = default;
  };
  struct Mark {
    std::string meeting_id;
    std::string mark_id;
    std::optional<std::string> body;  // none: the mark is to be deleted
    bool operator==(const Mark&) const = default;
  };
  struct Note {
    std::string meeting_id;
    std::string body;
    bool operator==(const Note&) const = default;
  };

  std::variant<Meeting, Lines, Mark, Note> value;
  bool operator==(const MeetingOp&) const = default;
};

// The object form, or an array of the tag followed by the variant's values (all required). A key
// given twice is refused by the strict parser the value came from.
// `repeated`: where the value's repeated keys were recorded; an object of the op that held one is
// refused.
json::Result<MeetingOp> meeting_op_from_json(const json::Value& value,
                                             const json::RepeatedKeys* repeated = nullptr);
json::Result<LineIn> line_in_from_json(const json::Value& value,
                                       const json::RepeatedKeys* repeated = nullptr);

}  // namespace uvy::app
