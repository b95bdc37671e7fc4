#include "core/sqlite/sqlite.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/runtime/thread_name.hpp"

namespace uvy::sqlite {

static_assert(kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(kOpenCreate == SQLITE_OPEN_CREATE);
static_assert(kOpenNoMutex == SQLITE_OPEN_NOMUTEX);

namespace {

Error code_error(int code) { return Error{code, sqlite3_errstr(code)}; }

bool only_blanks(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v;") == std::string_view::npos;
}

// One passive checkpoint of the database at `path`, on a connection opened for it alone. Errors
// are dropped, as SQLite drops those of the checkpoints it runs after a commit.
void checkpoint_file(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    // The same syncs as the writer's connection; reading the header opens the log.
    (void)sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    (void)sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    (void)sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  sqlite3_close(db);
}

}  // namespace

// The checkpoints of one connection. Its thread lives only while a copy runs, so a connection
// at rest holds none.
struct Connection::Checkpointer {
  static constexpr int kCommitFrames = 1000;  // SQLite's own default

  std::string path;
  // The log's size after the last commit; written and read under the caller's serialisation.
  int log_frames = 0;
  std::mutex mutex;
  bool running = false;
  std::thread thread;

  // On the committing thread, right after its commit.
  static int after_commit(void* self, sqlite3* db, const char* name, int frames) {
    auto& checkpointer = *static_cast<Checkpointer*>(self);
    checkpointer.log_frames = frames;
    if (frames >= kCommitFrames) {
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
  }

  void start() {
    std::lock_guard lock(mutex);
    if (running) return;
    // The last thread has finished its copy; it only has to end.
    if (thread.joinable()) thread.join();
    try {
      thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the commit that fills the log copies it, as before.
      return;
    }
    running = true;
  }

  void run() {
    runtime::set_thread_name("uvy-db-checkpt");
    checkpoint_file(path);
    std::lock_guard lock(mutex);
    running = false;
  }

  void stop() {
    std::thread last;
    {
      std::lock_guard lock(mutex);
      last = std::move(thread);
    }
    if (last.joinable()) last.join();
  }
};

std::string_view error_text(const Error& error) { return error.message; }

std::string error_debug(const Error& error) {
  return fmt::format("Error {{ code: {}, message: {:?} }}", error.code, error.message);
}

// Connection

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  // A new database file is made readable by the user alone; its journals take its mode.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && !path.empty() && path != ":memory:") {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error =
        db != nullptr ? Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)} : code_error(rc);
    sqlite3_close(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection() = default;

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), checkpointer_(std::move(other.checkpointer_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    checkpointer_ = std::move(other.checkpointer_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  stop_checkpoints();
  // sqlite3_close_v2 defers the close until statements still alive are finalized.
  if (db_ != nullptr) sqlite3_close_v2(std::exchange(db_, nullptr));
}

void Connection::stop_checkpoints() {
  if (!checkpointer_) return;
  // No commit may start a copy any more; then the last copy ends before the database closes.
  if (db_ != nullptr) sqlite3_wal_hook(db_, nullptr, nullptr);
  checkpointer_->stop();
  checkpointer_.reset();
}

Result<void> Connection::track_checkpoints() {
  if (db_ == nullptr) return std::unexpected(code_error(SQLITE_MISUSE));
  const char* file = sqlite3_db_filename(db_, "main");
  if (file == nullptr || *file == '\0') return {};
  stop_checkpoints();
  checkpointer_ = std::make_unique<Checkpointer>();
  checkpointer_->path = file;
  sqlite3_wal_hook(db_, &Checkpointer::after_commit, checkpointer_.get());
  return {};
}

void Connection::checkpoint_in_background(int frames) {
  if (checkpointer_ && checkpointer_->log_frames >= frames) checkpointer_->start();
}

void Connection::finish_checkpoint() {
  if (checkpointer_) checkpointer_->stop();
}

Error Connection::last_error(int code) const {
  if (db_ == nullptr) return code_error(code);
  // The connection's message belongs to its last failed call; a code without one (a misuse
  // caught before SQLite recorded anything) falls back to the code's own text.
  if (sqlite3_errcode(db_) == SQLITE_OK) return code_error(code);
  return Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  Statement statement(db_, stmt);
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  const auto used = static_cast<std::size_t>(tail - sql.data());
  if (!only_blanks(sql.substr(used))) {
    return std::unexpected(Error{SQLITE_MISUSE, "more than one statement"});
  }
  return statement;
}

Result<void> Connection::set_busy_timeout(int ms) {
  const int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int code) const {
  if (code != SQLITE_OK) {
    if (code == SQLITE_RANGE) return std::unexpected(code_error(code));
    return std::unexpected(Error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)});
  }
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_borrowed(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  if (!text) return bind(index, std::nullopt);
  return bind(index, std::string_view(*text));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error error{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)};
  // A failed step leaves the statement to be reset before it can run again.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return std::string(column_text(column));
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

// Transaction

Result<Transaction> Transaction::begin(Connection& conn, std::string_view begin_sql) {
  auto begun = conn.exec(begin_sql);
  if (!begun) return std::unexpected(std::move(begun.error()));
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  auto committed = conn_->exec("COMMIT");
  // A failed COMMIT may leave the transaction open; the destructor then rolls it back.
  if (committed) done_ = true;
  return committed;
}

void Transaction::rollback() {
  if (done_) return;
  done_ = true;
  // SQLite rolls some failures back by itself; ROLLBACK outside a transaction would only fail.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

Result<void> set_synchronous_normal(Connection& conn) {
  return conn.exec("PRAGMA synchronous = NORMAL");
}

}  // namespace uvy::sqlite
