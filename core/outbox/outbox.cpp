#include "core/outbox/outbox.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "core/events/event_json.hpp"

namespace uvy {

namespace {

constexpr std::array<std::string_view, 5> kRejectReasonNames = {"invalid", "id_conflict",
                                                                "in_future", "too_old", "unknown"};

std::unexpected<OutboxError> database_failure(sqlite::Error error) {
  return std::unexpected(OutboxError{OutboxError::Sqlite{std::move(error)}});
}

sqlite::Result<std::int64_t> read_user_version(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row ? stmt->column_int64(0) : 0;
}

sqlite::Result<void> set_journal_mode_wal(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA journal_mode = WAL");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // The pragma answers the mode now in force; a file system without WAL keeps its old mode,
  // which the store still works with.
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return {};
}

// Runs the steps from `version` up to the known schema in one transaction, so a failed step
// leaves the file exactly as it was.
sqlite::Result<void> migrate(sqlite::Connection& conn, std::int64_t version) {
  auto tx = sqlite::Transaction::begin(conn, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(std::move(tx.error()));
  const auto run = [&](std::string_view sql) -> sqlite::Result<void> { return conn.exec(sql); };
  if (version == 0) {
    if (auto r = run(kOutboxMigrationStep1); !r) return r;
    if (auto r = run("PRAGMA user_version = 1"); !r) return r;
  }
  if (version == 0 || version == 1) {
    if (auto r = run(kOutboxMigrationStep2); !r) return r;
    if (auto r = run("PRAGMA user_version = 2"); !r) return r;
  }
  return tx->commit();
}

}  // namespace

std::string_view event_reject_reason_name(EventRejectReason reason) {
  return kRejectReasonNames[static_cast<std::size_t>(reason)];
}

EventRejectReason event_reject_reason_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kRejectReasonNames.size(); ++i) {
    if (kRejectReasonNames[i] == text) return static_cast<EventRejectReason>(i);
  }
  return EventRejectReason::Unknown;
}

std::string outbox_error_display(const OutboxError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, OutboxError::Sqlite>) {
          return fmt::format("outbox database: {}", sqlite::error_text(e.error));
        } else if constexpr (std::is_same_v<T, OutboxError::Json>) {
          return fmt::format("outbox JSON: {}", e.error.message);
        } else if constexpr (std::is_same_v<T, OutboxError::Invalid>) {
          return fmt::format("event not stored: {}", event_error_display(e.error));
        } else if constexpr (std::is_same_v<T, OutboxError::SchemaTooNew>) {
          return fmt::format("outbox schema {} is newer than this build's {}", e.found, e.known);
        } else if constexpr (std::is_same_v<T, OutboxError::NotOwner>) {
          return "the outbox belongs to another session";
        } else {
          return fmt::format("outbox schema {} is not a version this build knows", e.found);
        }
      },
      error.value);
}

std::string outbox_error_debug(const OutboxError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, OutboxError::Sqlite>) {
          return fmt::format("Sqlite({})", sqlite::error_debug(e.error));
        } else if constexpr (std::is_same_v<T, OutboxError::Json>) {
          return fmt::format("Json({:?})", e.error.message);
        } else if constexpr (std::is_same_v<T, OutboxError::Invalid>) {
          return fmt::format("Invalid({})", event_error_name(e.error));
        } else if constexpr (std::is_same_v<T, OutboxError::SchemaTooNew>) {
          return fmt::format("SchemaTooNew {{ found: {}, known: {} }}", e.found, e.known);
        } else if constexpr (std::is_same_v<T, OutboxError::NotOwner>) {
          return "NotOwner";
        } else {
          return fmt::format("SchemaUnknown {{ found: {} }}", e.found);
        }
      },
      error.value);
}

OutboxResult<Outbox> outbox_open(const std::filesystem::path& data_dir, runtime::WallClock clock,
                                 runtime::RandomSource random) {
  // No SQLite mutex: the outbox lock already serialises every use of the connection.
  auto conn =
      sqlite::Connection::open(data_dir / kOutboxFileName,
                               sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenNoMutex);
  if (!conn) return database_failure(std::move(conn.error()));
  if (auto r = set_journal_mode_wal(*conn); !r) return database_failure(r.error());
  if (auto r = sqlite::set_synchronous_normal(*conn); !r) {
    return database_failure(r.error());
  }
  if (auto r = conn->set_busy_timeout(5000); !r) return database_failure(r.error());
  // So that the upload can have the log copied while a batch is out.
  if (auto r = conn->track_checkpoints(); !r) return database_failure(r.error());
  auto version = read_user_version(*conn);
  if (!version) return database_failure(std::move(version.error()));
  if (*version > kOutboxSchemaVersion) {
    return std::unexpected(OutboxError{OutboxError::SchemaTooNew{*version, kOutboxSchemaVersion}});
  }
  // Migrating a negative version as if the file were new would fail on the existing tables at
  // best; at worst it would run on tables of unknown shape.
  if (*version < 0) return std::unexpected(OutboxError{OutboxError::SchemaUnknown{*version}});
  if (auto r = migrate(*conn, *version); !r) return database_failure(r.error());
  return Outbox{EventIdGenerator{}, std::move(*conn), std::move(clock), std::move(random)};
}

sqlite::Result<std::optional<std::string>> outbox_read_owner(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kOutboxSelectOwner);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto r = stmt->bind(1, "owner"); !r) return std::unexpected(std::move(r.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(stmt->column_text(0)));
}

OutboxResult<std::vector<std::string>> outbox_append(Outbox& outbox, std::string_view owner,
                                                     const std::vector<ActivityEvent>& events) {
  for (const ActivityEvent& event : events) {
    if (auto valid = validate_event(event); !valid) {
      return std::unexpected(OutboxError{OutboxError::Invalid{valid.error()}});
    }
  }
  const std::int64_t now_ms = outbox.clock();
  // One read of the random source for the batch rather than one system call per id; an id
  // takes at most 12 bytes (a reseed and its tail).
  std::vector<std::uint8_t> pool(12 * events.size());
  const bool filled = outbox.random(pool);
  std::size_t used = 0;
  const runtime::RandomSource from_pool = [&](std::span<std::uint8_t> out) {
    if (!filled || pool.size() - used < out.size()) return false;
    std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), out.size(), out.begin());
    used += out.size();
    return true;
  };
  std::vector<std::string> ids;
  ids.reserve(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    ids.push_back(next_event_id(outbox.ids, now_ms, from_pool));
  }

  sqlite::Connection& conn = outbox.conn;
  // IMMEDIATE takes the write lock before the owner is read, so no claim can slip in between
  // the comparison and the inserts.
  auto tx = sqlite::Transaction::begin(conn, "BEGIN IMMEDIATE");
  if (!tx) return database_failure(std::move(tx.error()));
  auto stored_owner = outbox_read_owner(conn);
  if (!stored_owner) return database_failure(std::move(stored_owner.error()));
  if (!*stored_owner || **stored_owner != owner) {
    return std::unexpected(OutboxError{OutboxError::NotOwner{}});
  }

  // Declared before the statement, which borrows it, so it outlives the statement.
  std::string data;
  auto insert = conn.prepare(kOutboxInsertEvent);
  if (!insert) return database_failure(std::move(insert.error()));
  for (std::size_t i = 0; i < events.size(); ++i) {
    const ActivityEvent& event = events[i];
    data.clear();
    encode_event_data(event.data, data);
    sqlite::Result<void> bound;
    if (bound) bound = insert->bind_borrowed(1, ids[i]);
    if (bound) bound = insert->bind_borrowed(2, event_kind_name(event_kind(event.data)));
    if (bound) bound = insert->bind(3, event.started_at_ms);
    if (bound) bound = insert->bind(4, event.duration_ms);
    if (bound) bound = insert->bind_borrowed(5, data);
    if (bound) bound = insert->bind(6, now_ms);
    if (bound) bound = insert->run();
    if (!bound) return database_failure(std::move(bound.error()));
  }
  if (auto r = tx->commit(); !r) return database_failure(std::move(r.error()));
  return ids;
}

OutboxResult<EventData> outbox_decode_row(std::string_view source, std::string_view data) {
  auto decoded = read_event_data(source, data);
  if (!decoded) return std::unexpected(OutboxError{OutboxError::Json{std::move(decoded.error())}});
  return std::move(*decoded);
}

sqlite::Result<ResultTally> outbox_apply_results(Outbox& outbox,
                                                 const std::vector<PendingEvent>& batch,
                                                 const std::vector<EventItemResult>& results,
                                                 std::int64_t now_ms) {
  // Each row's seq, and whether a result has decided it yet.
  struct Row {
    std::int64_t seq;
    bool handled;
  };
  std::unordered_map<std::string_view, Row> rows_by_id;
  rows_by_id.reserve(batch.size());
  for (const PendingEvent& row : batch) rows_by_id.insert_or_assign(row.id, Row{row.seq, false});

  sqlite::Connection& conn = outbox.conn;
  auto tx = sqlite::Transaction::begin(conn, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(std::move(tx.error()));

  // Prepared on first use: an answer of only rejections never needs the update.
  std::optional<sqlite::Statement> mark;
  std::optional<sqlite::Statement> remove;
  std::size_t handled = 0;
  ResultTally tally;
  for (const EventItemResult& result : results) {
    const std::string* id = std::visit(
        [](const auto& r) -> const std::string* {
          if constexpr (std::is_same_v<std::decay_t<decltype(r)>, EventRejected>) {
            return r.id ? &*r.id : nullptr;
          } else {
            return &r.id;
          }
        },
        result);
    const auto found = id != nullptr ? rows_by_id.find(*id) : rows_by_id.end();
    if (found == rows_by_id.end()) {
      ++tally.unmatched;
      continue;
    }
    const std::int64_t seq = found->second.seq;
    // The first result naming a row decides it; later ones are not counted at all.
    if (found->second.handled) continue;
    found->second.handled = true;
    ++handled;

    sqlite::Result<void> done;
    if (const auto* rejected = std::get_if<EventRejected>(&result)) {
      if (!remove) {
        auto prepared = conn.prepare(kOutboxDeleteRow);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        remove = std::move(*prepared);
      }
      done = remove->bind(1, seq);
      if (done) done = remove->run();
      if (!done) return std::unexpected(std::move(done.error()));
      ++tally.rejected_by_reason[rejected->error];
    } else {
      const std::string& server_seq = std::holds_alternative<EventCreated>(result)
                                          ? std::get<EventCreated>(result).seq
                                          : std::get<EventDuplicate>(result).seq;
      if (!mark) {
        auto prepared = conn.prepare(kOutboxMarkUploaded);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        mark = std::move(*prepared);
      }
      done = mark->bind(1, now_ms);
      if (done) done = mark->bind_borrowed(2, server_seq);
      if (done) done = mark->bind(3, seq);
      if (done) done = mark->run();
      if (!done) return std::unexpected(std::move(done.error()));
      // Counted also when the row was marked before and nothing changed.
      ++tally.marked;
    }
  }
  if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
  tally.missing = batch.size() - handled;
  return tally;
}

}  // namespace uvy
