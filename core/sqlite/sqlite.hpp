#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace uvy::sqlite {

// A failed SQLite call: the extended result code and the message SQLite gave for it.
struct Error {
  int code = 0;
  std::string message;

  bool operator==(const Error&) const = default;
};

// The error's text, as shown to the user and written to logs.
std::string_view error_text(const Error& error);
// "Error { code: 19, message: \"...\" }"
std::string error_debug(const Error& error);

template <class T>
using Result = std::expected<T, Error>;

class Statement;

// Open flags, as SQLite defines them, so callers need not include sqlite3.h.
inline constexpr int kOpenReadWrite = 0x00000002;
inline constexpr int kOpenCreate = 0x00000004;
inline constexpr int kOpenNoMutex = 0x00008000;

// One database connection; closed when the value goes away.
class Connection {
 public:
  static Result<Connection> open(const std::filesystem::path& path, int flags);

  Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs a batch of statements separated by semicolons; rows they answer are discarded.
  Result<void> exec(std::string_view sql);
  // One statement; text after its end is refused, so a batch cannot be passed by mistake.
  Result<Statement> prepare(std::string_view sql);

  Result<void> set_busy_timeout(int ms);
  // Replaces SQLite's checkpoint after each commit with one that works the same (a passive copy
  // of the write-ahead log into the database once the log holds 1000 pages) and also notes the
  // log's size, for checkpoint_in_background. Closing waits for a copy still running. Nothing
  // changes for an in-memory database or one that is not in WAL mode.
  Result<void> track_checkpoints();
  // For a caller about to leave the database alone for a while (a request out): when the log
  // holds `frames` pages or more and no copy is running, a short-lived thread makes the passive
  // copy on a connection of its own. The caller's next commit then starts a fresh log instead of
  // making the copy, and its syncs, itself.
  void checkpoint_in_background(int frames = 250);
  // Waits for a copy still running.
  void finish_checkpoint();
  // True between BEGIN and the COMMIT or ROLLBACK that ends it (also after a failed COMMIT that
  // left the transaction open).
  bool in_transaction() const;
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  sqlite3* handle() const { return db_; }

  // The connection's last error, for a call that returned `code`.
  Error last_error(int code) const;

 private:
  struct Checkpointer;

  explicit Connection(sqlite3* db);
  void stop_checkpoints();
  sqlite3* db_ = nullptr;
  std::unique_ptr<Checkpointer> checkpointer_;
};

// A prepared statement with numbered parameters (?1, ?2, ...); finalized when it goes away.
// Text bound to it is copied, so the argument need not outlive the call (bind_borrowed aside).
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  // Binds without a copy, for loops that bind thousands of rows: `text` must stay alive and
  // unchanged until the statement has run with it.
  Result<void> bind_borrowed(int index, std::string_view text);
  Result<void> bind(int index, std::nullopt_t);
  Result<void> bind(int index, const std::optional<std::string>& text);
  // Avoid the string_view overload swallowing literals meant as text and integers meant as i64.
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, int value) { return bind(index, std::int64_t{value}); }

  // True when a row is ready to be read, false when the statement has run to its end.
  Result<bool> step();
  // Steps to the end, discarding any rows, and resets for the next run.
  Result<void> run();
  // Makes the statement ready to run again; bindings stay.
  void reset();

  int column_count() const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  // Valid until the next step, reset or column read of another type on this column.
  std::string_view column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int code) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that is rolled back when it goes out of scope without a successful commit, so an
// early return on error never leaves half a write behind.
class Transaction {
 public:
  // `begin_sql` is the exact statement that opens it, e.g. "BEGIN IMMEDIATE".
  static Result<Transaction> begin(Connection& conn, std::string_view begin_sql);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();
  // Rolls back now when the connection is still inside the transaction.
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
  bool done_ = false;
};

// Runs the pragma that sets `synchronous` to NORMAL.
Result<void> set_synchronous_normal(Connection& conn);

}  // namespace uvy::sqlite
