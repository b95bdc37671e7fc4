#include "core/outbox/outbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>

#include <string>
#include <vector>

#include "core/events/event_json.hpp"
#include "outbox_fixture.hpp"

namespace uvy {
namespace {

using testing::OutboxFixture;

ActivityEvent window_event(std::string app, std::int64_t started_at_ms = 1000) {
  return ActivityEvent{DesktopWindowData{std::move(app), {"plan"}, std::nullopt, 1}, started_at_ms,
                       5000};
}

std::vector<PendingEvent> read_pending(sqlite::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT seq, id, source, started_at_ms, duration_ms, data FROM outbox_events\n"
      "             WHERE uploaded_at_ms IS NULL ORDER BY seq LIMIT ?1");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind(1, 500).has_value());
  std::vector<PendingEvent> rows;
  while (stmt->step().value_or(false)) {
    rows.push_back(PendingEvent{stmt->column_int64(0), std::string(stmt->column_text(1)),
                                std::string(stmt->column_text(2)), stmt->column_int64(3),
                                stmt->column_int64(4), std::string(stmt->column_text(5))});
  }
  return rows;
}

struct Mark {
  std::optional<std::int64_t> uploaded_at_ms;
  std::optional<std::string> server_seq;
  bool operator==(const Mark&) const = default;
};

std::optional<Mark> mark_of(sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare("SELECT uploaded_at_ms, server_seq FROM outbox_events WHERE id = ?1");
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(stmt->bind(1, id).has_value());
  if (!stmt->step().value_or(false)) return std::nullopt;
  return Mark{stmt->column_optional_int64(0), stmt->column_optional_text(1)};
}

// Opening and migrations

class OutboxOpen : public OutboxFixture {
 protected:
  std::int64_t user_version() {
    auto conn = raw();
    return query_int(conn, "PRAGMA user_version");
  }
  std::int64_t object_count() {
    auto conn = raw();
    return query_int(conn, "SELECT count(*) FROM sqlite_master");
  }
};

TEST_F(OutboxOpen, NewFileEndsAtTheKnownSchema) {
  auto outbox = open();
  ASSERT_TRUE(outbox.has_value()) << outbox_error_display(outbox.error());
  sqlite::Connection& conn = outbox->conn;
  EXPECT_EQ(query_int(conn, "PRAGMA user_version"), 2);
  EXPECT_EQ(query_int(conn, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(query_int(conn, "PRAGMA busy_timeout"), 5000);
  auto mode = conn.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->column_text(0), "wal");
  EXPECT_EQ(outbox->ids.last_ms, 0u);
  EXPECT_EQ(outbox->ids.counter, 0u);

  // The schema is stored as written, and is what other builds compare against.
  auto schema = conn.prepare("SELECT name, sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(schema.has_value());
  std::vector<std::pair<std::string, std::string>> objects;
  while (schema->step().value_or(false)) {
    objects.emplace_back(schema->column_text(0), schema->column_text(1));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"outbox_events",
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
       "    ) STRICT"},
      {"outbox_events_pending",
       "CREATE INDEX outbox_events_pending ON outbox_events (seq) WHERE uploaded_at_ms IS NULL"},
      {"outbox_meta",
       "CREATE TABLE outbox_meta (\n"
       "        key TEXT PRIMARY KEY,\n"
       "        value TEXT NOT NULL\n"
       "    ) STRICT"},
      {"sqlite_autoindex_outbox_events_1", ""},
      {"sqlite_autoindex_outbox_meta_1", ""},
      {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
  };
  EXPECT_EQ(objects, expected);
}

TEST_F(OutboxOpen, VersionOneGainsMetaAndKeepsItsRows) {
  {
    auto conn = raw();
    ASSERT_TRUE(conn.exec(kOutboxMigrationStep1).has_value());
    ASSERT_TRUE(conn.exec("PRAGMA user_version = 1").has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO outbox_events (id, source, started_at_ms, duration_ms, "
                          "data, created_at_ms) VALUES ('e1', 'desktop_afk', 1, 2, "
                          "'{\"status\":\"afk\"}', 3)")
                    .has_value());
  }
  {
    auto outbox = open();
    ASSERT_TRUE(outbox.has_value()) << outbox_error_display(outbox.error());
    EXPECT_EQ(query_int(outbox->conn, "PRAGMA user_version"), 2);
    EXPECT_EQ(query_int(outbox->conn, "SELECT count(*) FROM outbox_events WHERE id = 'e1'"), 1);
    EXPECT_EQ(query_int(outbox->conn, "SELECT count(*) FROM outbox_meta"), 0);
  }
  // Opening again at the known version runs no step.
  auto again = open();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(query_int(again->conn, "SELECT count(*) FROM outbox_events"), 1);
}

TEST_F(OutboxOpen, UnknownVersionsAreRefusedUntouched) {
  struct Case {
    std::int64_t version;
    OutboxError error;
    const char* text;
  };
  const std::vector<Case> cases = {
      {3, OutboxError{OutboxError::SchemaTooNew{3, 2}},
       "outbox schema 3 is newer than this build's 2"},
      // A negative version is no file this build wrote; migrating it as if it were new would
      // leave the store unusable and every later event dropped.
      {-1, OutboxError{OutboxError::SchemaUnknown{-1}},
       "outbox schema -1 is not a version this build knows"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(file());
    {
      auto conn = raw();
      ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version = {}", c.version)).has_value());
    }
    auto outbox = open();
    ASSERT_FALSE(outbox.has_value()) << c.version;
    EXPECT_EQ(outbox.error(), c.error);
    EXPECT_EQ(outbox_error_display(outbox.error()), c.text);
    EXPECT_EQ(user_version(), c.version);
    EXPECT_EQ(object_count(), 0) << c.version;
  }
  EXPECT_EQ(outbox_error_debug(OutboxError{OutboxError::SchemaTooNew{3, 2}}),
            "SchemaTooNew { found: 3, known: 2 }");
}

TEST_F(OutboxOpen, FileThatIsNotADatabaseIsRefused) {
  {
    std::ofstream garbage(file(), std::ios::binary);
    garbage << std::string(4096, 'x');
  }
  auto outbox = open();
  ASSERT_FALSE(outbox.has_value());
  ASSERT_TRUE(outbox.error().is<OutboxError::Sqlite>()) << outbox_error_debug(outbox.error());
  EXPECT_NE(outbox_error_display(outbox.error()).find("not a database"), std::string::npos)
      << outbox_error_display(outbox.error());
  std::ifstream kept(file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(4096, 'x'));
}

TEST_F(OutboxOpen, FailedStepLeavesTheFileAsItWas) {
  {
    auto conn = raw();
    // Step 2 will find its table taken.
    ASSERT_TRUE(conn.exec("CREATE TABLE outbox_meta (k TEXT)").has_value());
  }
  auto outbox = open();
  ASSERT_FALSE(outbox.has_value());
  ASSERT_TRUE(outbox.error().is<OutboxError::Sqlite>());
  EXPECT_EQ(outbox_error_display(outbox.error()),
            "outbox database: table outbox_meta already exists");
  EXPECT_EQ(user_version(), 0);
  auto conn = raw();
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM sqlite_master WHERE name = 'outbox_events'"), 0);
}

// Appending

class OutboxAppend : public OutboxFixture {
 protected:
  void SetUp() override {
    OutboxFixture::SetUp();
    auto opened = open();
    ASSERT_TRUE(opened.has_value());
    outbox.emplace(std::move(*opened));
  }
  std::int64_t rows() { return query_int(outbox->conn, "SELECT count(*) FROM outbox_events"); }

  std::optional<Outbox> outbox;
};

TEST_F(OutboxAppend, RefusedUnlessTheOwnerMatchesExactly) {
  const std::vector<ActivityEvent> events = {window_event("Editor")};
  auto no_owner = outbox_append(*outbox, "user-1", events);
  ASSERT_FALSE(no_owner.has_value());
  EXPECT_EQ(no_owner.error(), OutboxError{OutboxError::NotOwner{}});
  EXPECT_EQ(outbox_error_display(no_owner.error()), "the outbox belongs to another session");

  set_owner(outbox->conn, "User-1");
  auto other_case = outbox_append(*outbox, "user-1", events);
  ASSERT_FALSE(other_case.has_value());
  EXPECT_TRUE(other_case.error().is<OutboxError::NotOwner>());
  EXPECT_FALSE(outbox->conn.in_transaction());
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(outbox_append(*outbox, "User-1", events).has_value());
  EXPECT_EQ(rows(), 1);
}

TEST_F(OutboxAppend, OneInvalidEventRefusesTheBatchBeforeAnyIdIsUsed) {
  set_owner(outbox->conn, "u");
  auto result = outbox_append(*outbox, "u",
                              {window_event("A"), window_event(""), window_event(std::string())});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), OutboxError{OutboxError::Invalid{EventError::AppEmpty}});
  EXPECT_EQ(outbox_error_display(result.error()), "event not stored: app is empty");
  EXPECT_EQ(outbox_error_debug(result.error()), "Invalid(AppEmpty)");
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(outbox->ids.last_ms, 0u);
}

TEST_F(OutboxAppend, StoresEachEventWithOrderedIdsAndOneTime) {
  set_owner(outbox->conn, "u");
  set_now(1700000000123);
  const std::vector<ActivityEvent> events = {
      window_event("Editor", 10),
      ActivityEvent{DesktopAfkData{AfkStatus::Locked}, 20, 0},
      ActivityEvent{PlaceEventData{std::nullopt, PlaceVia::Wifi}, 30, 86400000},
  };
  auto ids = outbox_append(*outbox, "u", events);
  ASSERT_TRUE(ids.has_value()) << outbox_error_display(ids.error());
  ASSERT_EQ(ids->size(), 3u);

  auto stmt = outbox->conn.prepare(
      "SELECT id, source, started_at_ms, duration_ms, data, created_at_ms, uploaded_at_ms, "
      "server_seq FROM outbox_events ORDER BY seq");
  ASSERT_TRUE(stmt.has_value());
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_TRUE(stmt->step().value_or(false));
    const std::string& id = (*ids)[i];
    EXPECT_EQ(stmt->column_text(0), id);
    // The same millisecond in the first 48 bits, and text order is input order.
    EXPECT_EQ(id.substr(0, 13), "018bcfe5-687b");
    if (i > 0) {
      EXPECT_LT((*ids)[i - 1], id);
    }
    EXPECT_EQ(stmt->column_text(1), event_kind_name(event_kind(events[i].data)));
    EXPECT_EQ(stmt->column_int64(2), events[i].started_at_ms);
    EXPECT_EQ(stmt->column_int64(3), events[i].duration_ms);
    EXPECT_EQ(stmt->column_text(4), encode_event_data(events[i].data));
    EXPECT_EQ(stmt->column_int64(5), 1700000000123);
    EXPECT_TRUE(stmt->column_is_null(6));
    EXPECT_TRUE(stmt->column_is_null(7));
  }
  EXPECT_FALSE(stmt->step().value_or(true));

  // A clock that went back still gives later ids.
  set_now(1600000000000);
  auto later = outbox_append(*outbox, "u", {window_event("Later")});
  ASSERT_TRUE(later.has_value());
  EXPECT_LT(ids->back(), later->front());
}

TEST_F(OutboxAppend, AnIdAlreadyStoredIsSkipped) {
  set_owner(outbox->conn, "u");
  outbox->random = [](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{0x5a});
    return true;
  };
  const std::vector<ActivityEvent> events = {window_event("A"), window_event("B")};
  auto first = outbox_append(*outbox, "u", events);
  ASSERT_TRUE(first.has_value());
  // The same clock, random bits and generator state give the same ids again.
  outbox->ids = EventIdGenerator{};
  auto again = outbox_append(*outbox, "u", events);
  ASSERT_TRUE(again.has_value()) << outbox_error_display(again.error());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(rows(), 2);
}

TEST_F(OutboxAppend, DatabaseFailureMidBatchLeavesNoRow) {
  set_owner(outbox->conn, "u");
  ASSERT_TRUE(outbox->conn
                  .exec("CREATE TRIGGER refuse BEFORE INSERT ON outbox_events "
                        "WHEN NEW.started_at_ms = 2 BEGIN SELECT RAISE(ABORT, 'disk says no'); END")
                  .has_value());
  auto result = outbox_append(*outbox, "u",
                              {window_event("A", 1), window_event("B", 2), window_event("C", 3)});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(outbox_error_display(result.error()), "outbox database: disk says no");
  EXPECT_FALSE(outbox->conn.in_transaction());
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(outbox_append(*outbox, "u", {window_event("A", 1)}).has_value());
  EXPECT_EQ(rows(), 1);
}

TEST_F(OutboxAppend, DecodeRowReadsWhatWasStored) {
  set_owner(outbox->conn, "u");
  ASSERT_TRUE(outbox_append(*outbox, "u", {window_event("Editor")}).has_value());
  const auto pending = read_pending(outbox->conn);
  ASSERT_EQ(pending.size(), 1u);
  auto data = outbox_decode_row(pending[0].source, pending[0].data);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(*data, window_event("Editor").data);

  auto bad = outbox_decode_row("desktop_afk", R"({"status":"gone"})");
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.error().is<OutboxError::Json>());
  EXPECT_EQ(outbox_error_display(bad.error()),
            "outbox JSON: unknown variant `gone`, expected one of `afk`, `active`, `locked`, "
            "`asleep`");
}

// Applying the service's results

class OutboxApplyResults : public OutboxAppend {
 protected:
  void SetUp() override {
    OutboxAppend::SetUp();
    set_owner(outbox->conn, "u");
    auto appended = outbox_append(
        *outbox, "u", {window_event("A"), window_event("B"), window_event("C"), window_event("D")});
    ASSERT_TRUE(appended.has_value());
    ids = *appended;
    batch = read_pending(outbox->conn);
    ASSERT_EQ(batch.size(), 4u);
  }

  std::vector<std::string> ids;
  std::vector<PendingEvent> batch;
};

TEST_F(OutboxApplyResults, TalliesAndRowChanges) {
  const std::vector<EventItemResult> results = {
      EventCreated{ids[0], "s0"},
      // The first result naming a row decides it: this one is neither applied nor counted.
      EventRejected{ids[0], EventRejectReason::Invalid},
      EventRejected{ids[1], EventRejectReason::TooOld},
      EventDuplicate{ids[1], "s1"},
      EventRejected{std::nullopt, EventRejectReason::InFuture},
      EventCreated{"not-in-batch", "s9"},
      EventDuplicate{ids[2], "s2"},
  };
  auto tally = outbox_apply_results(*outbox, batch, results, 5000);
  ASSERT_TRUE(tally.has_value()) << tally.error().message;
  EXPECT_EQ(tally->marked, 2u);
  EXPECT_EQ(tally->unmatched, 2u);
  EXPECT_EQ(tally->missing, 1u);
  EXPECT_EQ(tally->rejected_by_reason,
            (std::map<EventRejectReason, std::uint64_t>{{EventRejectReason::TooOld, 1}}));

  EXPECT_EQ(mark_of(outbox->conn, ids[0]), (Mark{5000, "s0"}));
  EXPECT_EQ(mark_of(outbox->conn, ids[1]), std::nullopt);  // deleted for good
  EXPECT_EQ(mark_of(outbox->conn, ids[2]), (Mark{5000, "s2"}));
  EXPECT_EQ(mark_of(outbox->conn, ids[3]), (Mark{}));  // stays pending
  EXPECT_EQ(read_pending(outbox->conn).size(), 1u);
}

TEST_F(OutboxApplyResults, MarkedRowKeepsItsFirstMark) {
  ASSERT_TRUE(outbox_apply_results(*outbox, batch, {EventCreated{ids[0], "s0"}}, 5000));
  // The same batch answered again: counted as marked, nothing changes.
  auto tally = outbox_apply_results(
      *outbox, batch,
      {EventDuplicate{ids[0], "other"}, EventRejected{ids[3], EventRejectReason::IdConflict},
       EventRejected{ids[2], EventRejectReason::IdConflict}},
      9000);
  ASSERT_TRUE(tally.has_value());
  EXPECT_EQ(tally->marked, 1u);
  EXPECT_EQ(tally->missing, 1u);
  EXPECT_EQ(tally->unmatched, 0u);
  EXPECT_EQ(tally->rejected_by_reason,
            (std::map<EventRejectReason, std::uint64_t>{{EventRejectReason::IdConflict, 2}}));
  EXPECT_EQ(mark_of(outbox->conn, ids[0]), (Mark{5000, "s0"}));
}

TEST_F(OutboxApplyResults, DatabaseFailureUndoesTheWholeAnswer) {
  ASSERT_TRUE(outbox->conn
                  .exec("CREATE TRIGGER refuse BEFORE DELETE ON outbox_events "
                        "BEGIN SELECT RAISE(ABORT, 'locked down'); END")
                  .has_value());
  auto tally = outbox_apply_results(
      *outbox, batch,
      {EventCreated{ids[0], "s0"}, EventRejected{ids[1], EventRejectReason::Unknown}}, 5000);
  ASSERT_FALSE(tally.has_value());
  EXPECT_EQ(tally.error().message, "locked down");
  EXPECT_FALSE(outbox->conn.in_transaction());
  EXPECT_EQ(read_pending(outbox->conn).size(), 4u);
  EXPECT_EQ(mark_of(outbox->conn, ids[0]), (Mark{}));
}

TEST(EventRejectReasons, AnyOtherTextIsUnknown) {
  EXPECT_EQ(event_reject_reason_from_text("id_conflict"), EventRejectReason::IdConflict);
  EXPECT_EQ(event_reject_reason_from_text("too_old"), EventRejectReason::TooOld);
  EXPECT_EQ(event_reject_reason_from_text("Too_old"), EventRejectReason::Unknown);
  EXPECT_EQ(event_reject_reason_name(EventRejectReason::InFuture), "in_future");
}

}  // namespace
}  // namespace uvy
