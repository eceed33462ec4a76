#include "library/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "library/checkpoints.hpp"
#include "platform/folders.hpp"
#include "platform/volumes.hpp"

namespace quenwick_lib::library {

namespace {

// The full-text table's columns and options. Besides the index of whole words it keeps one of
// their first one and first two letters (values of its own, none of the library's): a search
// for a word begun with one or two letters, as the user types, then reads one list of files
// instead of merging the lists of every word that begins so.
#define FILES_TEXT_COLUMNS \
  "file_name, keywords, caption, headline, place, summary, transcript, tokenize = 'unicode61 remove_diacritics 2', prefix = '1 2'"

// Run at every opening; it creates only what is missing and never alters a table. The index
// jobs_name holds no value of its own: it lets a search without words walk the jobs in name
// order and stop at its limit instead of sorting every file (see search). A new file gets
// pages of 16 KiB (4 KiB unless set): indexing a job then writes a quarter as many pages,
// each with its own system call and log frame; a file that exists keeps the size it has.
constexpr const char* kSchema = R"sql(
PRAGMA page_size = 16384;
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  job_file TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  client TEXT NOT NULL DEFAULT '',
  indexed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS files (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  file_name TEXT NOT NULL,
  volume TEXT NOT NULL DEFAULT '',
  kind TEXT NOT NULL DEFAULT 'still',
  day TEXT NOT NULL DEFAULT '',
  place TEXT NOT NULL DEFAULT '',
  estate TEXT NOT NULL DEFAULT '',
  town TEXT NOT NULL DEFAULT '',
  country TEXT NOT NULL DEFAULT '',
  lat REAL, lon REAL,
  camera TEXT NOT NULL DEFAULT '',
  stars INTEGER NOT NULL DEFAULT 0,
  keywords TEXT NOT NULL DEFAULT '',
  caption TEXT NOT NULL DEFAULT '',
  headline TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS files_job ON files(job_id);
CREATE INDEX IF NOT EXISTS jobs_name ON jobs(name);
CREATE VIRTUAL TABLE IF NOT EXISTS files_text USING fts5()sql" FILES_TEXT_COLUMNS R"sql();
)sql";

constexpr int kBusyMilliseconds = 5000;

constexpr const char* kInsertFile =
    "INSERT INTO files (job_id, path, file_name, volume, kind, day, place, estate, town, country, lat, lon, camera, stars, "
    "keywords, caption, headline, summary, preview) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";
constexpr const char* kInsertText =
    "INSERT INTO files_text (rowid, file_name, keywords, caption, headline, place, summary, transcript) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Binds values in parameter order from ?1. Texts are not copied: every caller runs the
// statement while the values it bound are still there, and resets it before binding anew.
Status bind_one(Statement& stmt, int index, std::string_view text) { return stmt.bind_unchanging(index, text); }
Status bind_one(Statement& stmt, int index, std::int64_t value) { return stmt.bind(index, value); }
Status bind_one(Statement& stmt, int index, const std::optional<double>& value) { return stmt.bind(index, value); }

template <class... Values>
Status bind_all(Statement& stmt, const Values&... values) {
  int index = 0;
  Status status;
  ((status ? (status = bind_one(stmt, ++index, values), 0) : 0), ...);
  return status;
}

// A write transaction, rolled back unless committed. It begins IMMEDIATE: a deferred one
// that reads first (the job's id) and then finds another connection writing can only fail
// at once with "database is locked", without waiting the busy time-out, so of two jobs
// indexed together one would be lost. Taking the write lock at the start lets the busy
// time-out do its work.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& db) : db_(db) {}
  ~WriteTransaction() {
    if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
  }
  Status begin() {
    before_write(db_);
    return db_.exec("BEGIN IMMEDIATE");
  }
  Status commit() { return db_.exec("COMMIT"); }

 private:
  Connection& db_;
};

// How the full-text table merges its segments, set once in its own settings: a level is
// merged when it holds 16 segments (4 unless set), a crisis merge comes at 64. Fewer merges
// while jobs are indexed, at the price of a few more segments for a search to look into.
// The words of a transaction are held in memory up to 8 MiB (1 MiB unless set) before they
// are written out as a segment: a job of a few thousand files then makes one segment, not
// three, and merging them later, most of indexing's work after tokenising, comes a third as
// often. Its own pages hold up to 32,000 bytes (4,050 unless set), so that writing out and
// merging segments, and taking texts away, handle fewer and larger pages.
#define FILES_TEXT_SETTINGS(table)                                          \
  "INSERT INTO " table " (" table ", rank) VALUES ('automerge', 16);"     \
  "INSERT INTO " table " (" table ", rank) VALUES ('crisismerge', 64);"   \
  "INSERT INTO " table " (" table ", rank) VALUES ('hashsize', 8388608);" \
  "INSERT INTO " table " (" table ", rank) VALUES ('pgsz', 32000);"
constexpr const char* kMergeSettings = FILES_TEXT_SETTINGS("files_text");

// The full-text table as this program makes it: with its letter indexes and merge settings.
// A library made before the table kept its letter indexes gets them: the table is built again
// from its own texts, under the write lock, in one transaction (a failure leaves the library
// as it was). The stored texts and row ids stay as they are.
Status settle_full_text(Connection& db) {
  struct State {
    bool letters = false, merging = false;  // merging: all of the settings above
  };
  auto state = [&]() -> std::expected<State, std::string> {
    auto stmt = db.prepare(
        "SELECT (SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'files_text') LIKE '%prefix%', "
        "(SELECT COUNT(*) FROM files_text_config WHERE k IN ('automerge', 'crisismerge', 'hashsize', 'pgsz')) = 4");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return State{stmt->integer(0) != 0, stmt->integer(1) != 0};
  };
  auto now = state();
  if (!now) return std::unexpected(now.error());
  if (now->letters && now->merging) return {};
  WriteTransaction tx(db);
  if (auto s = tx.begin(); !s) return s;
  now = state();  // another program may have done it meanwhile
  if (!now) return std::unexpected(now.error());
  if (!now->letters) {
    for (const char* sql : {"DROP TABLE IF EXISTS files_text_rebuilt",
                            "CREATE VIRTUAL TABLE files_text_rebuilt USING fts5(" FILES_TEXT_COLUMNS ")",
                            FILES_TEXT_SETTINGS("files_text_rebuilt"),
                            "INSERT INTO files_text_rebuilt (rowid, file_name, keywords, caption, headline, place, summary, transcript) "
                            "SELECT rowid, file_name, keywords, caption, headline, place, summary, transcript FROM files_text",
                            "DROP TABLE files_text", "ALTER TABLE files_text_rebuilt RENAME TO files_text"})
      if (auto s = db.exec(sql); !s) return s;
  } else if (!now->merging) {
    if (auto s = db.exec(kMergeSettings); !s) return s;
  }
  return tx.commit();
}

// The names of cameras and places that each job's files hold, each once, beside the files
// (values of their own, none of the library's): a camera or place filter that no file passes
// answers at once from this short list instead of reading every file. Rows go with their job
// (ON DELETE CASCADE); every job indexed here has the row ('', '') even without files, so a job
// without it (indexed by a program that knew nothing of this table) shows the list incomplete.
constexpr const char* kJobValues =
    "CREATE TABLE job_values (job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, kind TEXT NOT NULL, "
    "value TEXT NOT NULL, PRIMARY KEY (job_id, kind, value)) WITHOUT ROWID";
constexpr const char* kFillJobValues =
    "INSERT INTO job_values (job_id, kind, value) SELECT id, '', '' FROM jobs "
    "UNION SELECT job_id, 'camera', camera FROM files UNION SELECT job_id, 'place', place FROM files "
    "UNION SELECT job_id, 'place', estate FROM files UNION SELECT job_id, 'place', town FROM files "
    "UNION SELECT job_id, 'place', country FROM files";

// A library made before the list of values gets it, filled from its files, in one transaction.
Status settle_job_values(Connection& db) {
  auto exists = [&]() -> std::expected<bool, std::string> {
    auto stmt = db.prepare("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'job_values')");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    return stmt->integer(0) != 0;
  };
  auto there = exists();
  if (!there) return std::unexpected(there.error());
  if (*there) return {};
  WriteTransaction tx(db);
  if (auto s = tx.begin(); !s) return s;
  there = exists();  // another program may have made it meanwhile
  if (!there) return std::unexpected(there.error());
  if (*there) return {};
  if (auto s = db.exec(kJobValues); !s) return s;
  if (auto s = db.exec(kFillJobValues); !s) return s;
  return tx.commit();
}

// Settings of the connection alone, which store nothing in the file: the file is read through
// a memory map (no system call and no copy for every page a search touches), a kept
// connection holds up to 16 MiB of pages, a commit waits for no disk (see checkpoints.hpp),
// and a log that starts again is cut back to 64 MiB.
constexpr const char* kConnectionSettings =
    "PRAGMA mmap_size = 1073741824; PRAGMA cache_size = -16384; PRAGMA synchronous = NORMAL; "
    "PRAGMA journal_size_limit = 67108864;";

// The values of one file that are worked out from what was sent.
struct Derived {
  std::string volume, kind, keywords, place_text;
  std::int64_t stars = 0;
};

Derived derived(const LibraryFile& f) {
  Derived d;
  d.volume = platform::volume_of(f.path);
  d.kind = f.kind.empty() ? std::string("still") : f.kind;
  d.stars = std::clamp<std::int64_t>(f.stars, 0, 5);
  d.keywords = joined(f.keywords, ", ");
  // Empty parts keep their separators, so the text always has the four parts' places.
  d.place_text = f.place + " " + f.estate + " " + f.town + " " + f.country;
  return d;
}

// The files row's values after ?1 (the job id to insert, the row id to update), in column order.
Status bind_file(Statement& stmt, std::int64_t first, const LibraryFile& f, const Derived& d) {
  stmt.reset();
  return bind_all(stmt, first, f.path, f.file_name, d.volume, d.kind, f.day, f.place, f.estate, f.town, f.country, f.lat, f.lon,
                  f.camera, d.stars, d.keywords, f.caption, f.headline, f.summary, f.preview);
}

Status bind_text(Statement& stmt, std::int64_t id, const LibraryFile& f, const Derived& d) {
  stmt.reset();
  return bind_all(stmt, id, f.file_name, d.keywords, f.caption, f.headline, d.place_text, f.summary, f.transcript);
}

// Inserts the files from `from` on, each with its full-text row.
Status insert_files(Connection& db, std::int64_t job_id, const std::vector<LibraryFile>& files, const std::vector<Derived>& d,
                    std::size_t from) {
  if (from >= files.size()) return {};
  auto file_row = db.prepare(kInsertFile);
  if (!file_row) return std::unexpected(file_row.error());
  auto text_row = db.prepare(kInsertText);
  if (!text_row) return std::unexpected(text_row.error());
  for (std::size_t i = from; i < files.size(); ++i) {
    if (auto s = bind_file(*file_row, job_id, files[i], d[i]); !s) return s;
    if (auto s = file_row->run(); !s) return s;
    if (auto s = bind_text(*text_row, db.last_insert_rowid(), files[i], d[i]); !s) return s;
    if (auto s = text_row->run(); !s) return s;
  }
  return {};
}

// The job's list of camera and place names (see job_values), written anew.
Status write_job_values(Connection& db, std::int64_t job_id, const std::vector<LibraryFile>& files) {
  std::set<std::pair<std::string_view, std::string_view>> values{{"", ""}};
  for (const auto& f : files)
    values.insert({{"camera", f.camera}, {"place", f.place}, {"place", f.estate}, {"place", f.town}, {"place", f.country}});
  auto clear = db.prepare("DELETE FROM job_values WHERE job_id = ?1");
  if (!clear) return std::unexpected(clear.error());
  if (auto s = clear->bind(1, job_id); !s) return s;
  if (auto s = clear->run(); !s) return s;
  auto value_row = db.prepare("INSERT INTO job_values (job_id, kind, value) VALUES (?1, ?2, ?3)");
  if (!value_row) return std::unexpected(value_row.error());
  for (const auto& [kind, value] : values) {
    value_row->reset();
    if (auto s = bind_all(*value_row, job_id, kind, value); !s) return s;
    if (auto s = value_row->run(); !s) return s;
  }
  return {};
}

// Whether a stored file (a row of kOldFiles) and its full-text row (one of kOldTexts, or none)
// hold exactly what indexing `f` would store.
bool holds(const Statement& row, const Statement* text, const LibraryFile& f, const Derived& d) {
  auto same_position = [&](int column, const std::optional<double>& value) {
    return row.is_null(column) ? !value : value && row.real(column) == *value;
  };
  return text && row.view(1) == f.path && row.view(2) == f.file_name && row.view(3) == d.volume && row.view(4) == d.kind &&
         row.view(5) == f.day && row.view(6) == f.place && row.view(7) == f.estate && row.view(8) == f.town &&
         row.view(9) == f.country && same_position(10, f.lat) && same_position(11, f.lon) && row.view(12) == f.camera &&
         !row.is_null(13) && row.integer(13) == d.stars && row.view(14) == d.keywords && row.view(15) == f.caption &&
         row.view(16) == f.headline && row.view(17) == f.summary && row.view(18) == f.preview &&
         text->view(1) == f.file_name && text->view(2) == d.keywords && text->view(3) == f.caption &&
         text->view(4) == f.headline && text->view(5) == d.place_text && text->view(6) == f.summary &&
         text->view(7) == f.transcript;
}

constexpr const char* kOldFiles =
    "SELECT f.id, f.path, f.file_name, f.volume, f.kind, f.day, f.place, f.estate, f.town, f.country, f.lat, f.lon, f.camera, "
    "f.stars, f.keywords, f.caption, f.headline, f.summary, f.preview FROM files f WHERE f.job_id = ?1 ORDER BY f.id";
// The full-text rows within the job's span of row ids, read in one pass beside its files:
// looking each one up by its row id would cost several times more.
constexpr const char* kOldTexts =
    "SELECT rowid, file_name, keywords, caption, headline, place, summary, transcript FROM files_text "
    "WHERE rowid BETWEEN (SELECT MIN(id) FROM files WHERE job_id = ?1) AND (SELECT MAX(id) FROM files WHERE job_id = ?1) "
    "ORDER BY rowid";

// A job already in the library gets the new list in the rows it has: the first stored file
// (by row id) becomes the first of the list, and so on. A row that already holds what the
// list gives stays as it is, so re-indexing a job whose files barely changed tokenises only
// their texts; any other row is written over, texts included; rows left over go, and files
// beyond the stored ones are inserted. Row ids keep the list's order, as fresh rows would.
// Only a list longer than the stored rows of which fewer than half would stay is inserted
// afresh instead, so that the job's rows keep to one span of row ids (see search).
Status replace_files(Connection& db, std::int64_t job_id, const std::vector<LibraryFile>& files, const std::vector<Derived>& d) {
  std::vector<std::pair<std::int64_t, bool>> old;  // row id, and whether it holds its file already
  {
    auto stmt = db.prepare(kOldFiles);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = stmt->bind(1, job_id); !s) return s;
    auto texts = db.prepare(kOldTexts);
    if (!texts) return std::unexpected(texts.error());
    if (auto s = texts->bind(1, job_id); !s) return s;
    // Both in row id order: the text row of a file, when there is one, is found by going on.
    bool text_there = false;
    std::int64_t text_id = 0;
    auto next_text = [&]() -> Status {
      auto row = texts->step();
      if (!row) return std::unexpected(row.error());
      text_there = *row;
      if (text_there) text_id = texts->integer(0);
      return {};
    };
    if (auto s = next_text(); !s) return s;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const std::int64_t id = stmt->integer(0);
      while (text_there && text_id < id) {
        if (auto s = next_text(); !s) return s;
      }
      const Statement* text = text_there && text_id == id ? &*texts : nullptr;
      const std::size_t i = old.size();
      old.emplace_back(id, i < files.size() && holds(*stmt, text, files[i], d[i]));
    }
  }
  // Writing a row over costs less than taking it away and inserting it again (the old texts
  // are tokenised either way), even when every row changes.
  const auto kept = static_cast<std::size_t>(std::count_if(old.begin(), old.end(), [](const auto& o) { return o.second; }));
  if (files.size() > old.size() && kept * 2 < old.size()) {
    for (const char* sql : {"DELETE FROM files_text WHERE rowid IN (SELECT id FROM files WHERE job_id = ?1)",
                            "DELETE FROM files WHERE job_id = ?1"}) {
      auto stmt = db.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (auto s = stmt->bind(1, job_id); !s) return s;
      if (auto s = stmt->run(); !s) return s;
    }
    return insert_files(db, job_id, files, d, 0);
  }
  auto update = db.prepare(
      "UPDATE files SET path = ?2, file_name = ?3, volume = ?4, kind = ?5, day = ?6, place = ?7, estate = ?8, town = ?9, "
      "country = ?10, lat = ?11, lon = ?12, camera = ?13, stars = ?14, keywords = ?15, caption = ?16, headline = ?17, "
      "summary = ?18, preview = ?19 WHERE id = ?1");
  if (!update) return std::unexpected(update.error());
  auto drop_text = db.prepare("DELETE FROM files_text WHERE rowid = ?1");
  if (!drop_text) return std::unexpected(drop_text.error());
  auto drop_file = db.prepare("DELETE FROM files WHERE id = ?1");
  if (!drop_file) return std::unexpected(drop_file.error());
  auto text_row = db.prepare(kInsertText);
  if (!text_row) return std::unexpected(text_row.error());
  // The full-text table takes its rows in row id order best: writing a row id below one it
  // was just given makes it write out what it holds so far, except a row's new text right
  // after its old one went. So each row's old text goes and its new one comes, row after row
  // in row id order, and all the job's words stay in memory until the commit.
  for (std::size_t i = 0; i < old.size(); ++i) {
    const auto [id, kept] = old[i];
    if (kept) continue;
    drop_text->reset();
    if (auto s = drop_text->bind(1, id); !s) return s;
    if (auto s = drop_text->run(); !s) return s;
    if (i < files.size()) {
      if (auto s = bind_file(*update, id, files[i], d[i]); !s) return s;
      if (auto s = update->run(); !s) return s;
      if (auto s = bind_text(*text_row, id, files[i], d[i]); !s) return s;
      if (auto s = text_row->run(); !s) return s;
    } else {
      drop_file->reset();
      if (auto s = drop_file->bind(1, id); !s) return s;
      if (auto s = drop_file->run(); !s) return s;
    }
  }
  return insert_files(db, job_id, files, d, old.size());
}

std::optional<std::filesystem::path> library_file() {
  auto support = platform::support_dir();
  if (!support) return std::nullopt;
  return *support / "library.sqlite";
}

// Which file on disk a path names now; nothing when there is none.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

// Idle connections of the commands, all to one file; at most kMostKept of them (commands run
// at once on the blocking pool, each with its own).
constexpr std::size_t kMostKept = 4;
struct Kept {
  std::mutex mutex;
  std::filesystem::path path;
  std::optional<std::pair<dev_t, ino_t>> identity;
  std::vector<Connection> idle;
};
Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

std::expected<Connection, std::string> library_db() {
  auto path = library_file();
  if (!path) return std::unexpected(std::string("No home folder."));
  return open(*path);
}

std::expected<LibraryLease, std::string> lease_library() {
  auto path = library_file();
  if (!path) return std::unexpected(std::string("No home folder."));
  const auto identity = file_identity(*path);
  std::vector<Connection> stale;  // closed outside the lock
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (identity && k.path == *path && k.identity == identity) {
      if (!k.idle.empty()) {
        Connection db = std::move(k.idle.back());
        k.idle.pop_back();
        return LibraryLease(std::move(db), *path);
      }
    } else {
      stale = std::move(k.idle);
      k.idle.clear();
      k.path.clear();
      k.identity.reset();
    }
  }
  auto db = open(*path);
  if (!db) return std::unexpected(db.error());
  return LibraryLease(std::move(*db), *path);
}

LibraryLease::~LibraryLease() {
  if (!keep_ || db_.in_transaction()) return;
  const auto identity = file_identity(path_);
  if (!identity) return;
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.path != path_ || k.identity != identity) {
    if (!k.idle.empty()) return;  // the others belong to a file of its own: let them be
    k.path = path_;
    k.identity = identity;
  }
  if (k.idle.size() < kMostKept) k.idle.push_back(std::move(db_));
}

std::expected<Connection, std::string> open(const std::filesystem::path& given) {
  // Absolute, so that a name can never be read as a "file:" URI.
  std::error_code ec;
  std::filesystem::path path = given.is_absolute() ? given : std::filesystem::absolute(given, ec);
  if (ec) return std::unexpected(platform::os_error(ec.value()));
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(platform::os_error(ec.value()));
  auto db = Connection::open(path.string());
  if (!db) return std::unexpected(fmt::format("Couldn't open the library: {}", db.error()));
  if (auto s = db->busy_timeout(kBusyMilliseconds); !s) return std::unexpected(s.error());
  if (auto s = db->exec(kSchema); !s) return std::unexpected(fmt::format("Couldn't set up the library: {}", s.error()));
  if (auto s = settle_full_text(*db); !s) return std::unexpected(fmt::format("Couldn't set up the library: {}", s.error()));
  if (auto s = settle_job_values(*db); !s) return std::unexpected(fmt::format("Couldn't set up the library: {}", s.error()));
  if (auto s = db->exec(kConnectionSettings); !s)
    return std::unexpected(fmt::format("Couldn't set up the library: {}", s.error()));
  checkpoint_in_background(*db);
  return db;
}

std::expected<std::uint64_t, std::string> index_job(Connection& db, const LibraryJob& job, std::string_view now) {
  WriteTransaction tx(db);
  if (auto s = tx.begin(); !s) return std::unexpected(s.error());
  std::vector<Derived> d;
  d.reserve(job.files.size());
  for (const auto& f : job.files) d.push_back(derived(f));
  auto find = db.prepare("SELECT id FROM jobs WHERE job_file = ?1");
  if (!find) return std::unexpected(find.error());
  if (auto s = find->bind(1, job.job_file); !s) return std::unexpected(s.error());
  auto found = find->step();
  if (!found) return std::unexpected(found.error());
  std::int64_t job_id = 0;
  if (*found) {
    // The job is replaced whole: its row and its files' rows hold the new values, and files
    // the job no longer lists are gone.
    job_id = find->integer(0);
    find->reset();
    auto update = db.prepare("UPDATE jobs SET name = ?2, client = ?3, indexed_at = ?4 WHERE id = ?1");
    if (!update) return std::unexpected(update.error());
    if (auto s = bind_all(*update, job_id, job.name, job.client, now); !s) return std::unexpected(s.error());
    if (auto s = update->run(); !s) return std::unexpected(s.error());
    if (auto s = replace_files(db, job_id, job.files, d); !s) return std::unexpected(s.error());
  } else {
    auto insert = db.prepare("INSERT INTO jobs (job_file, name, client, indexed_at) VALUES (?1, ?2, ?3, ?4)");
    if (!insert) return std::unexpected(insert.error());
    if (auto s = bind_all(*insert, job.job_file, job.name, job.client, now); !s) return std::unexpected(s.error());
    if (auto s = insert->run(); !s) return std::unexpected(s.error());
    job_id = db.last_insert_rowid();
    if (auto s = insert_files(db, job_id, job.files, d, 0); !s) return std::unexpected(s.error());
  }
  if (auto s = write_job_values(db, job_id, job.files); !s) return std::unexpected(s.error());
  if (auto s = tx.commit(); !s) return std::unexpected(s.error());
  return job.files.size();
}

Status remove_job_in(Connection& db, std::string_view job_file) {
  auto find = db.prepare("SELECT id FROM jobs WHERE job_file = ?1");
  if (!find) return std::unexpected(find.error());
  if (auto s = find->bind(1, job_file); !s) return s;
  auto row = find->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return {};
  const std::int64_t id = find->integer(0);
  // The full-text rows go first: they are found through the job's files.
  for (const char* sql : {"DELETE FROM files_text WHERE rowid IN (SELECT id FROM files WHERE job_id = ?1)",
                          "DELETE FROM files WHERE job_id = ?1", "DELETE FROM jobs WHERE id = ?1"}) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto s = stmt->bind(1, id); !s) return s;
    if (auto s = stmt->run(); !s) return s;
  }
  return {};
}

Status remove_job(Connection& db, std::string_view job_file) {
  WriteTransaction tx(db);
  if (auto s = tx.begin(); !s) return s;
  if (auto s = remove_job_in(db, job_file); !s) return s;
  return tx.commit();
}

}  // namespace quenwick_lib::library
