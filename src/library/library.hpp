// The library: one SQLite catalogue (`library.sqlite` in the support folder) of every job the
// page has indexed and of the pictures and clips in each, with a full-text table so that the
// user can search across all jobs at once.
//
// Each command works on a connection of its own (kept idle between commands, see
// LibraryLease); SQLite's own lock and busy time-out order the writers. Indexing replaces a job whole in one
// transaction, so a failure at any step leaves the library holding the job exactly as it did
// before. User text reaches SQL only as bound values; the full-text query is built from
// quoted letters and digits alone, so no typed text can make it malformed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/sqlite.hpp"
#include "quenwick_json/array_form.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::library {

// One picture or clip of a job, as the page sends it. Every key may be left out; the page may
// also send the values alone, as an array in this order.
struct LibraryFile {
  std::string path;
  std::string file_name;
  std::string kind;  // "still" when empty
  std::string day;   // "YYYY-MM-DD" or empty, stored as sent
  std::string place;
  std::string estate;
  std::string town;
  std::string country;
  std::optional<double> lat;
  std::optional<double> lon;
  std::string camera;
  std::int64_t stars = 0;  // clamped to 0..5 when stored
  std::vector<std::string> keywords;
  std::string caption;
  std::string headline;
  std::string summary;
  std::string transcript;  // searched, never stored outside the full-text table
  std::string preview;
};
QW_RECORD(LibraryFile, path, file_name, kind, day, place, estate, town, country, lat, lon, camera, stars, keywords, caption,
          headline, summary, transcript, preview)
QW_DEFAULTED(LibraryFile, path, file_name, kind, day, place, estate, town, country, camera, stars, keywords, caption, headline,
             summary, transcript, preview)
QW_ARRAY_FORM(LibraryFile, 0)

// One job; `job_file` (any text) is its lasting key in the library.
struct LibraryJob {
  std::string job_file;
  std::string name;
  std::string client;
  std::vector<LibraryFile> files;
};
QW_RECORD(LibraryJob, job_file, name, client, files)
QW_DEFAULTED(LibraryJob, job_file, name, client, files)
QW_ARRAY_FORM(LibraryJob, 0)

struct LibraryQuery {
  std::string text;
  std::string client;  // exact, after trimming
  std::string place;   // part of a place, estate, town or country
  std::string camera;  // part of a camera name
  std::int64_t min_stars = 0;
  std::string from;
  std::string to;
  std::int64_t limit = 0;  // <1: 500; at most 2000
};
QW_RECORD(LibraryQuery, text, client, place, camera, min_stars, from, to, limit)
QW_DEFAULTED(LibraryQuery, text, client, place, camera, min_stars, from, to, limit)
QW_ARRAY_FORM(LibraryQuery, 0)

struct LibraryHit {
  std::string job_file;
  std::string job;
  std::string client;
  std::string path;
  std::string file_name;
  std::string volume;
  std::string kind;
  std::string day;
  std::string place;
  std::string camera;
  std::int64_t stars = 0;
  std::string keywords;
  std::string caption;
  std::string preview;
};
QW_RECORD(LibraryHit, job_file, job, client, path, file_name, volume, kind, day, place, camera, stars, keywords, caption, preview)

struct LibraryJobRow {
  std::string job_file;
  std::string name;
  std::string client;
  std::int64_t files = 0;
  std::string indexed_at;
};
QW_RECORD(LibraryJobRow, job_file, name, client, files, indexed_at)

// The library of the support folder: "No home folder." without one.
std::expected<Connection, std::string> library_db();

// A connection to the support folder's library for one command. The commands keep the
// connections of commands that succeeded, idle, for the commands after them, so that a call
// does not pay for opening the file, running the schema script and (when the last connection
// closes) moving the whole write-ahead log into the file again, and finds the pages it read
// last time still in memory. A kept connection is only handed out again while the support
// folder and the file are the same ones (same path, same file on disk); a command that fails
// drops its connection. Each command still has a connection of its own: nothing is shared
// between commands running at once, and every read sees the last committed indexing.
class LibraryLease {
 public:
  LibraryLease(Connection db, std::filesystem::path path) : db_(std::move(db)), path_(std::move(path)) {}
  LibraryLease(LibraryLease&&) noexcept = default;
  LibraryLease& operator=(LibraryLease&&) noexcept = default;
  ~LibraryLease();

  Connection& operator*() { return db_; }
  Connection* operator->() { return &db_; }
  // The command succeeded: its connection goes back for the next one.
  void keep() { keep_ = true; }

 private:
  Connection db_;
  std::filesystem::path path_;
  bool keep_ = false;
};

// A kept connection to the library of the support folder when there is one for the same file,
// else one opened as library_db opens it (with its failures).
std::expected<LibraryLease, std::string> lease_library();

// Creates the folder, opens the file with a busy time-out of 5 s and runs the schema script
// (which creates only what is missing). "Couldn't open the library: {}" and
// "Couldn't set up the library: {}" carry the engine's text.
std::expected<Connection, std::string> open(const std::filesystem::path& path);

// Replaces everything held for the job's file with the job as given; the number of files
// sent. `now` goes into indexed_at.
std::expected<std::uint64_t, std::string> index_job(Connection& db, const LibraryJob& job, std::string_view now);

// Removes the job in a transaction of its own; a job that isn't there is no failure.
Status remove_job(Connection& db, std::string_view job_file);
// The same inside the transaction the caller holds.
Status remove_job_in(Connection& db, std::string_view job_file);

// The full-text query for the user's text: each quoted phrase kept to its letters, digits,
// blanks, ' and -, and each bare word as the phrase of its runs of letters and digits (the
// tokens the full-text table holds of it: "IMG_0050.JPG" is "IMG 0050 JPG"), quoted, bare
// words with their last token as a prefix, joined with " AND ". Empty when nothing is left to
// search for.
std::string fts_query(std::string_view text);

std::expected<std::vector<LibraryHit>, std::string> search(Connection& db, const LibraryQuery& query);
std::expected<std::vector<LibraryJobRow>, std::string> jobs(Connection& db);

}  // namespace quenwick_lib::library
