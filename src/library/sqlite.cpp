/*
 * Gives SQLite's C handles move-only owners and turns its result codes into Status or
 * std::expected values. A Connection opens a file and prepares Statements; a Statement is bound,
 * stepped row by row, read by column, then reset for another round. Binding again after a step
 * needs reset() first, or SQLite answers SQLITE_MISUSE. Statements must be gone before their
 * Connection, because sqlite3_close refuses to close while one is still open.
 */
#include "library/sqlite.hpp"

#include <sqlite3.h>

namespace quenwick_lib::library {

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

// The message belongs to the connection and describes its latest failed call, so it must be read
// before anything else runs there.
std::string Statement::error() const { return sqlite3_errmsg(sqlite3_db_handle(stmt_)); }

// SQLITE_TRANSIENT asks for the copy. A view whose data() is null binds NULL, while an empty view
// over real storage binds an empty string.
Status Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

Status Statement::bind_unchanging(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return std::unexpected(error());
  return {};
}

Status Statement::bind(int index, std::optional<double> value) {
  int rc = value ? sqlite3_bind_double(stmt_, index, *value) : sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error());
  return {};
}

std::expected<bool, std::string> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error());
}

// Rows that do turn up are dropped. Stepping on to SQLITE_DONE matters because a statement isn't
// finished before then.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // The result is ignored because sqlite3_reset only repeats the error the last step already gave.
  sqlite3_reset(stmt_);
  // A reset alone keeps the old values; clearing makes a parameter left unbound in the next round
  // NULL rather than stale.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int column) const {
  // The text must be fetched before its byte count: this call may convert the value to UTF-8,
  // which changes the length.
  const auto* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::view(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

// Ask before text() or view() reads the same column, since SQLite leaves the type undefined after
// a conversion. It tells NULL from a real 0, which integer() and real() can't.
bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

namespace {

std::expected<sqlite3*, std::string> open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. Its message is copied before the
    // close that frees it; with no handle at all, the code's general text serves.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(message);
  }
  sqlite3_extended_result_codes(db, 0);
  return db;
}

int call_commit_hook(void* hook, sqlite3* db, const char* schema, int log_pages) {
  reinterpret_cast<void (*)(const char*, int)>(hook)(sqlite3_db_filename(db, schema), log_pages);
  // Another value would make the committing statement report an error although the commit stands.
  return SQLITE_OK;
}

}  // namespace

std::expected<Connection, std::string> Connection::open(const std::string& path) {
  auto db = open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  return Connection(*db);
}

std::expected<Connection, std::string> Connection::open_existing(const std::string& path) {
  auto db = open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!db) return std::unexpected(db.error());
  return Connection(*db);
}

Connection::~Connection() { sqlite3_close(db_); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = other.db_;
    other.db_ = nullptr;
    kept_ = std::move(other.kept_);
    // A moved-from std::any may still hold something, so it is emptied explicitly.
    other.kept_.reset();
  }
  return *this;
}

Status Connection::busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return std::unexpected(error());
  return {};
}

// Stops at the first failure; statements before it keep their effect unless a transaction is
// rolled back.
Status Connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : error();
    sqlite3_free(message);
    return std::unexpected(text);
  }
  return {};
}

// Compiles just the first statement in `sql` and ignores the rest. Blank or comment-only text
// succeeds with a null statement.
std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error());
  }
  return Statement(stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

// Autocommit also comes back on when SQLite itself rolls back after a serious error, so this can
// turn false without a ROLLBACK from the caller.
bool Connection::in_transaction() const { return db_ && !sqlite3_get_autocommit(db_); }

std::string Connection::file_name() const {
  const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
  return name ? name : "";
}

void Connection::on_commit(void (*hook)(const char* file, int log_pages)) {
  sqlite3_wal_hook(db_, call_commit_hook, reinterpret_cast<void*>(hook));
}

Status Connection::checkpoint() {
  // A connection that has read nothing yet doesn't know the file has a log.
  if (auto s = exec("PRAGMA schema_version"); !s) return s;
  // The null name covers attached databases too. Another checkpoint already running comes back as
  // an error.
  if (sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(error());
  return {};
}

std::string Connection::error() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

}  // namespace quenwick_lib::library
