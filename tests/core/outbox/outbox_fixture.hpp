#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "core/outbox/outbox.hpp"

namespace uvy::testing {

// A fresh data folder per test, removed afterwards.
class OutboxFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> next{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("uvy-outbox-" + std::to_string(getpid()) + "-" + std::to_string(next++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / kOutboxFileName; }

  // The clock the outbox reads; tests move it.
  OutboxResult<Outbox> open() {
    return outbox_open(dir_, [now = now_ms_] { return *now; });
  }
  void set_now(std::int64_t ms) { *now_ms_ = ms; }

  // A plain connection on the same file, to prepare or inspect it.
  sqlite::Connection raw() {
    auto conn = sqlite::Connection::open(file(), sqlite::kOpenReadWrite | sqlite::kOpenCreate);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
  }

  static void set_owner(sqlite::Connection& conn, const std::string& owner) {
    auto stmt =
        conn.prepare("INSERT OR REPLACE INTO outbox_meta (key, value) VALUES ('owner', ?1)");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind(1, owner).has_value());
    ASSERT_TRUE(stmt->run().has_value());
  }

  static std::int64_t query_int(sqlite::Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    if (!stmt) return -999;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return row.value_or(false) ? stmt->column_int64(0) : -999;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<std::int64_t> now_ms_ = std::make_shared<std::int64_t>(1700000000000);
};

}  // namespace uvy::testing
