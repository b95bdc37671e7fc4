#include "core/sqlite/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace uvy::sqlite {
namespace {

class SqliteConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(":memory:", kOpenReadWrite | kOpenCreate | kOpenNoMutex);
    ASSERT_TRUE(opened.has_value());
    conn = std::move(*opened);
    ASSERT_TRUE(
        conn.exec("CREATE TABLE t (id TEXT NOT NULL UNIQUE, n INTEGER) STRICT").has_value());
  }

  std::int64_t count() {
    auto stmt = conn.prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->column_int64(0);
  }

  Connection conn;
};

TEST_F(SqliteConnection, NumberedParametersAndColumns) {
  auto insert = conn.prepare("INSERT INTO t (n, id) VALUES (?2, ?1)");
  ASSERT_TRUE(insert.has_value());
  ASSERT_TRUE(insert->bind(1, std::string("a\0b", 3)).has_value());
  ASSERT_TRUE(insert->bind(2, std::int64_t{-5}).has_value());
  ASSERT_TRUE(insert->run().has_value());
  // Bindings stay across a reset; the text was copied when bound.
  ASSERT_TRUE(insert->bind(1, std::string("c")).has_value());
  ASSERT_TRUE(insert->bind(2, std::nullopt).has_value());
  ASSERT_TRUE(insert->run().has_value());
  EXPECT_EQ(conn.changes(), 1);

  auto select = conn.prepare("SELECT id, n FROM t ORDER BY id");
  ASSERT_TRUE(select.has_value());
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_text(0), std::string_view("a\0b", 3));
  EXPECT_EQ(select->column_optional_int64(1), -5);
  ASSERT_EQ(select->step(), true);
  EXPECT_EQ(select->column_optional_text(0), "c");
  EXPECT_EQ(select->column_optional_int64(1), std::nullopt);
  EXPECT_EQ(select->step(), false);

  EXPECT_EQ(insert->bind(3, 1).error().code, SQLITE_RANGE);
}

TEST_F(SqliteConnection, ErrorsCarryCodeAndMessage) {
  auto second = conn.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "more than one statement");
  EXPECT_TRUE(conn.prepare("SELECT 1;  ").has_value());

  auto bad = conn.prepare("SELEC 1");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");

  ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('a', 1)").has_value());
  auto dup = conn.exec("INSERT INTO t VALUES ('a', 2)");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(error_text(dup.error()), "UNIQUE constraint failed: t.id");

  auto stmt = conn.prepare("INSERT INTO t VALUES ('a', 3)");
  ASSERT_TRUE(stmt.has_value());
  auto step = stmt->step();
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().message, "UNIQUE constraint failed: t.id");
  EXPECT_EQ(error_debug(step.error()),
            "Error { code: 2067, message: \"UNIQUE constraint failed: t.id\" }");

  const auto missing = std::filesystem::temp_directory_path() /
                       ("uvy-no-such-dir-" + std::to_string(getpid())) / "x.sqlite3";
  auto opened = Connection::open(missing, kOpenReadWrite | kOpenCreate);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, "unable to open database file");
}

TEST_F(SqliteConnection, TransactionRollsBackOnScopeExitAndKeepsWhatCommitted) {
  {
    auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('a', 1)").has_value());
    EXPECT_TRUE(conn.in_transaction());
  }
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(count(), 0);
  {
    auto tx = Transaction::begin(conn, "BEGIN DEFERRED");
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('b', 1)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  EXPECT_EQ(count(), 1);
  {
    // A transaction ended by the caller is not rolled back twice.
    auto tx = Transaction::begin(conn, "BEGIN");
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(conn.exec("ROLLBACK").has_value());
    ASSERT_TRUE(conn.exec("INSERT INTO t VALUES ('c', 1)").has_value());
  }
  EXPECT_EQ(count(), 2);
  EXPECT_FALSE(Transaction::begin(conn, "BEGIN SIDEWAYS").has_value());
}

// A database file in WAL mode whose checkpoints the connection tracks, and a second connection
// that looks at its log.
class SqliteCheckpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("uvy-sqlite-checkpoints-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = dir / "db.sqlite3";
    conn = open();
    ASSERT_TRUE(conn.exec("PRAGMA journal_mode = WAL").has_value());
    ASSERT_TRUE(conn.track_checkpoints().has_value());
    ASSERT_TRUE(conn.exec("CREATE TABLE b (k INTEGER PRIMARY KEY, v BLOB NOT NULL)").has_value());
  }
  void TearDown() override {
    conn.close();
    std::filesystem::remove_all(dir);
  }

  Connection open() {
    auto opened = Connection::open(path, kOpenReadWrite | kOpenCreate | kOpenNoMutex);
    EXPECT_TRUE(opened.has_value());
    return opened ? std::move(*opened) : Connection{};
  }
  // Each commit adds about seven pages to the log.
  void commit_rows(int commits) {
    for (int i = 0; i < commits; ++i) {
      ASSERT_TRUE(conn.exec("INSERT INTO b (v) VALUES (zeroblob(20000))").has_value());
    }
  }
  // Pages in the log now, as another connection sees it.
  std::int64_t log_pages() {
    Connection other = open();
    auto stmt = other.prepare("PRAGMA wal_checkpoint(PASSIVE)");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->column_int64(1);
  }
  std::int64_t rows() {
    Connection other = open();
    auto stmt = other.prepare("SELECT count(*) FROM b");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return stmt->column_int64(0);
  }

  std::filesystem::path dir;
  std::filesystem::path path;
  Connection conn;
};

TEST_F(SqliteCheckpoints, ALogPastTheThresholdIsCopiedBesideAndTheNextCommitStartsAFreshOne) {
  struct Case {
    const char* name;
    int commits;
    bool copied;
  };
  // About 280 pages reach the threshold of 250; about 140 do not.
  for (const Case& c : {Case{"past the threshold", 40, true}, Case{"below it", 20, false}}) {
    SCOPED_TRACE(c.name);
    commit_rows(c.commits);
    conn.checkpoint_in_background();
    conn.finish_checkpoint();
    commit_rows(1);
    const std::int64_t pages = log_pages();
    if (c.copied) {
      EXPECT_LT(pages, 20);
    } else {
      EXPECT_GT(pages, 100);
    }
    // The look copied the log, so this commit starts a fresh one for the next case.
    commit_rows(1);
  }
  EXPECT_EQ(rows(), 64);
}

TEST_F(SqliteCheckpoints, CommitsStillCopyALogOfAThousandPagesThemselves) {
  // About 1400 pages and no copy beside: the commit past 1000 copies, and the log starts again.
  commit_rows(200);
  EXPECT_LT(log_pages(), 1000);
  EXPECT_EQ(rows(), 200);
}

TEST_F(SqliteCheckpoints, ClosingWaitsForTheCopyAndLeavesNoLogBehind) {
  commit_rows(60);
  conn.checkpoint_in_background();
  conn.close();
  // The last connection to close removes the log; a copy still open would keep it.
  EXPECT_FALSE(std::filesystem::exists(dir / "db.sqlite3-wal"));
  EXPECT_EQ(rows(), 60);
}

}  // namespace
}  // namespace uvy::sqlite
