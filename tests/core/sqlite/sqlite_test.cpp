#include "core/sqlite/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
}  // namespace uvy::sqlite
