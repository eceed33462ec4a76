// A thin owner of SQLite connections and statements: each is closed exactly once, and every
// failure comes back as the engine's own error text. No statement text is ever built from a
// value: values are bound.
#pragma once

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quenwick_lib::library {

using Status = std::expected<void, std::string>;

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. The text is copied by the engine.
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Status bind(int index, std::optional<double> value);  // nothing: NULL
  // The text is not copied: it must stay as it is until the statement is reset, bound anew
  // or closed.
  Status bind_unchanging(int index, std::string_view text);

  // True while a row is there; false once the statement is done.
  std::expected<bool, std::string> step();
  // Runs a statement that gives no rows to its end.
  Status run();
  // Ready to run again with new values.
  void reset();

  std::string text(int column) const;  // NULL gives ""
  std::int64_t integer(int column) const;
  // Valid until the next step or reset.
  std::string_view view(int column) const;  // NULL gives ""
  bool is_null(int column) const;
  double real(int column) const;

 private:
  std::string error() const;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens (creating when missing) the file for reading and writing; URI names allowed, no
  // per-connection mutex: one thread uses a connection. The error is the engine's text.
  static std::expected<Connection, std::string> open(const std::string& path);
  // The same for a file that must already be there: none is ever created.
  static std::expected<Connection, std::string> open_existing(const std::string& path);

  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept : db_(other.db_), kept_(std::move(other.kept_)) {
    other.db_ = nullptr;
    other.kept_.reset();
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Status busy_timeout(int milliseconds);
  // Runs statements without values, one after the other.
  Status exec(const char* sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  // Rows that this connection's statements have inserted, changed or deleted since it was
  // opened, whether their transactions were committed or not.
  std::int64_t total_changes() const;
  // What a reader keeps between its calls on this connection; it goes with the connection.
  std::any& kept() { return kept_; }
  // True while a transaction begun on this connection is open.
  bool in_transaction() const;
  // The full path of the file the connection has open.
  std::string file_name() const;
  // `hook` is called on the committing thread after each commit, with the file's name and the
  // number of pages its write-ahead log now holds. It takes the place of SQLite's own
  // checkpoints at commit: nothing moves the log into the file unless `hook` sees to it.
  void on_commit(void (*hook)(const char* file, int log_pages));
  // Copies what it can of the write-ahead log into the file without waiting for readers or
  // writers (a passive checkpoint).
  Status checkpoint();
  std::string error() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::any kept_;
};

}  // namespace quenwick_lib::library
