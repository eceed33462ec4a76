#include "library/library.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "library/checkpoints.hpp"
#include "library/commands.hpp"

namespace quenwick_lib::library {
namespace {

namespace fs = std::filesystem;
using quenwick_lib::testing::call;

class Library : public ::testing::Test {
 protected:
  fs::path file() const { return home_.root() / "support" / "library.sqlite"; }
  Connection db() {
    auto c = library_db();
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // Rows of a one-column query, as texts.
  std::vector<std::string> column(const std::string& sql) {
    auto c = db();
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    std::vector<std::string> out;
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
    return out;
  }
  // What a library holds of its files, row ids aside, in row id order.
  static std::vector<std::string> stored(Connection& c) {
    std::vector<std::string> out;
    for (const char* sql : {"SELECT j.job_file || j.name || j.client || j.indexed_at FROM jobs j ORDER BY j.id",
                            "SELECT quote(path) || quote(file_name) || quote(volume) || quote(kind) || quote(day) || quote(place) || "
                            "quote(estate) || quote(town) || quote(country) || quote(lat) || quote(lon) || quote(camera) || "
                            "quote(stars) || quote(keywords) || quote(caption) || quote(headline) || quote(summary) || quote(preview) "
                            "FROM files ORDER BY id",
                            "SELECT quote(file_name) || quote(keywords) || quote(caption) || quote(headline) || quote(place) || "
                            "quote(summary) || quote(transcript) FROM files_text ORDER BY rowid",
                            "SELECT kind || '=' || value FROM job_values ORDER BY kind, value"}) {
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt) << stmt.error();
      while (stmt && stmt->step().value_or(false)) out.push_back(stmt->text(0));
    }
    return out;
  }
  static LibraryFile named(std::string name, std::string path = {}) {
    LibraryFile f;
    f.file_name = std::move(name);
    f.path = path.empty() ? "/home/ann/job/" + f.file_name : std::move(path);
    return f;
  }

  quenwick_lib::testing::TempHome home_;
};

TEST_F(Library, AFreshFolderGetsTheWholeSchema) {
  EXPECT_FALSE(fs::exists(file().parent_path()));
  db();
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name NOT LIKE 'files_text_%' "
                   "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"files", "files_job", "files_text", "job_values", "jobs", "jobs_name"}));
  EXPECT_EQ(column("SELECT k || '=' || v FROM files_text_config WHERE k LIKE '%merge' ORDER BY k"),
            (std::vector<std::string>{"automerge=16", "crisismerge=64"}));
  EXPECT_EQ(column("SELECT k || '=' || v FROM files_text_config WHERE k IN ('hashsize', 'pgsz') ORDER BY k"),
            (std::vector<std::string>{"hashsize=8388608", "pgsz=32000"}));
  EXPECT_EQ(column("PRAGMA page_size"), std::vector<std::string>{"16384"});
  // Opening again changes nothing.
  db();
  EXPECT_EQ(column("SELECT COUNT(*) FROM jobs"), std::vector<std::string>{"0"});
}

TEST_F(Library, ALibraryWithOnlyTheMergeSettingsGetsTheOthersAndKeepsItsRows) {
  {
    auto c = db();
    ASSERT_TRUE(index_job(c, LibraryJob{"/a.json", "A", "", {named("kudu.jpg")}}, "1"));
    ASSERT_TRUE(c.exec("DELETE FROM files_text_config WHERE k IN ('hashsize', 'pgsz')"));
  }
  auto c = db();
  EXPECT_EQ(column("SELECT k || '=' || v FROM files_text_config WHERE k IN ('automerge', 'crisismerge', 'hashsize', 'pgsz') "
                   "ORDER BY k"),
            (std::vector<std::string>{"automerge=16", "crisismerge=64", "hashsize=8388608", "pgsz=32000"}));
  EXPECT_EQ(search(c, {.text = "kudu"}).value().size(), 1u);
}

TEST_F(Library, IndexingReplacesTheJobWhole) {
  auto c = db();
  LibraryJob job{"/jobs/a/quenwick-job.json", "Kruger", "Acme", {named("A001.ARW"), named("A002.ARW"), named("A001.ARW")}};
  ASSERT_EQ(index_job(c, job, "100").value(), 3u);  // duplicates counted
  job.files = {named("B001.ARW")};
  job.name = "Kruger day 2";
  ASSERT_EQ(index_job(c, job, "200").value(), 1u);
  EXPECT_EQ(column("SELECT name || '|' || indexed_at FROM jobs"), std::vector<std::string>{"Kruger day 2|200"});
  EXPECT_EQ(column("SELECT file_name FROM files"), std::vector<std::string>{"B001.ARW"});
  EXPECT_EQ(column("SELECT file_name FROM files_text"), std::vector<std::string>{"B001.ARW"});
  auto rows = jobs(c).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].files, 1);

  // An empty job is kept and listed with no files; removing it twice is removing it once.
  ASSERT_EQ(index_job(c, {"/jobs/empty.json", "Empty", "", {}}, "300").value(), 0u);
  EXPECT_EQ(jobs(c).value().size(), 2u);
  ASSERT_TRUE(remove_job(c, "/jobs/empty.json"));
  ASSERT_TRUE(remove_job(c, "/jobs/empty.json"));
  ASSERT_TRUE(remove_job(c, "/not/there.json"));
  ASSERT_TRUE(remove_job(c, "/jobs/A/quenwick-job.json"));  // keys are exact
  EXPECT_EQ(column("SELECT job_file FROM jobs"), std::vector<std::string>{"/jobs/a/quenwick-job.json"});
}

// Re-indexing writes the new list into the rows the job has: whatever changed, the library must
// then hold what indexing the new list into an empty library gives.
TEST_F(Library, ReindexingHoldsWhatAFreshIndexHolds) {
  auto file = [](std::string name, std::string caption, std::string transcript = {}) {
    LibraryFile f = named(std::move(name));
    f.caption = std::move(caption);
    f.transcript = std::move(transcript);
    f.camera = "Sony A1";
    f.town = "Maun";
    f.lat = 1.5;
    f.keywords = {"lion", "dusk"};
    return f;
  };
  std::vector<LibraryFile> before = {file("A", "kudu"), file("B", "eland", "we wait"), file("C", "zebra"), file("D", "gnu"),
                                     file("E", "oryx")};
  std::vector<LibraryFile> after = before;
  after[1].transcript = "we wait here";
  after[2].lat.reset();
  after[3].stars = 9;
  after[0].keywords = {"lion"};
  after[4].town = "";
  after[4].estate = "Maun";  // the same place text, other columns
  after.push_back(file("F", "impala"));
  std::vector<LibraryFile> fewer(after.begin(), after.begin() + 2);
  std::vector<LibraryFile> one_changed(after.begin(), after.end() - 1);  // and the last one gone
  one_changed[2].caption = "zebra at dawn";
  one_changed[3].transcript = "a word";
  auto c = db();
  auto fresh = open(home_.root() / "fresh.sqlite");
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE(index_job(c, {"/j.json", "Job", "Acme", before}, "1"));
  // Rows written over, rows inserted afresh, rows gone, rows added.
  for (const auto& files : {after, one_changed, before, fewer, after}) {
    const LibraryJob job{"/j.json", "Job " + std::to_string(files.size()), "Acme", files};
    ASSERT_EQ(index_job(c, job, "2").value(), files.size());
    ASSERT_TRUE(fresh->exec("DELETE FROM jobs"));
    ASSERT_TRUE(fresh->exec("DELETE FROM files_text"));
    ASSERT_TRUE(index_job(*fresh, job, "2"));
    EXPECT_EQ(stored(c), stored(*fresh)) << files.size();
    EXPECT_EQ(search(c, {.text = "here"}).value().size(), files.size() > 1 && files[1].transcript == "we wait here" ? 1u : 0u);
  }
}

// A job that grew in place holds row ids on both sides of another job's files; re-indexing it
// reads the full-text rows of that span and must take only its own, and a file whose text
// row went missing gets it again.
TEST_F(Library, ReindexingAJobAroundAnotherTakesOnlyItsOwnTexts) {
  auto c = db();
  auto file = [](std::string name, std::string caption) {
    LibraryFile f = named(std::move(name));
    f.caption = std::move(caption);
    return f;
  };
  LibraryJob a{"/a.json", "A", "", {file("a1", "kudu"), file("a2", "eland"), file("a3", "zebra")}};
  ASSERT_TRUE(index_job(c, a, "1"));
  // B's first file holds the very texts of a3.
  ASSERT_TRUE(index_job(c, {"/b.json", "B", "", {file("a3", "zebra"), file("b2", "impala")}}, "1"));
  a.files.push_back(file("a4", "gnu"));
  ASSERT_TRUE(index_job(c, a, "2"));
  const std::vector<std::string> ids = column("SELECT f.id FROM files f JOIN jobs j ON j.id = f.job_id ORDER BY j.name, f.id");
  ASSERT_EQ(ids.size(), 6u);
  ASSERT_GT(std::stoll(ids[3]), std::stoll(ids[5]));  // a4 after b2
  ASSERT_TRUE(c.exec(("DELETE FROM files_text WHERE rowid = " + ids[2]).c_str()));  // a3's text gone
  a.files[1].caption = "eland at dusk";
  ASSERT_TRUE(index_job(c, a, "3"));
  EXPECT_EQ(column("SELECT f.file_name || '=' || t.caption FROM files f JOIN files_text t ON t.rowid = f.id ORDER BY f.id"),
            (std::vector<std::string>{"a1=kudu", "a2=eland at dusk", "a3=zebra", "a3=zebra", "b2=impala", "a4=gnu"}));
  for (const auto& [text, count] : std::vector<std::pair<std::string, std::size_t>>{
           {"zebra", 2}, {"dusk", 1}, {"impala", 1}, {"gnu", 1}, {"eland", 1}, {"kudu", 1}})
    EXPECT_EQ(search(c, {.text = text}).value().size(), count) << text;
}

TEST_F(Library, StoredValuesOfOneFile) {
  auto c = db();
  LibraryFile f = named("A001.MOV", "/mnt/Card A/CLIPS/A001.MOV");
  f.place = "Waterhole";
  f.town = "Skukuza";
  f.country = "South Africa";
  f.keywords = {"lion", "dusk"};
  f.kind = "clip";
  f.stars = 9;
  f.lat = 36;
  f.transcript = "the lions are waking";
  LibraryFile g = named("A002.ARW", "/home/ann/A002.ARW");
  g.stars = -2;
  ASSERT_TRUE(index_job(c, {"/j.json", "J", "", {f, g}}, "1"));

  EXPECT_EQ(column("SELECT kind || '|' || stars || '|' || keywords || '|' || quote(lat) || '|' || quote(lon) FROM files ORDER BY id"),
            (std::vector<std::string>{"clip|5|lion, dusk|36.0|NULL", "still|0||NULL|NULL"}));
  // The empty estate keeps its separators: two blanks between the place and the town.
  EXPECT_EQ(column("SELECT place FROM files_text ORDER BY rowid")[0], "Waterhole  Skukuza South Africa");
  EXPECT_EQ(column("SELECT transcript FROM files_text ORDER BY rowid")[0], "the lions are waking");
  EXPECT_EQ(column("SELECT volume FROM files ORDER BY id"), (std::vector<std::string>{"Card A", "This computer"}));
}

TEST_F(Library, TheCommandsDecodeStrictlyAndAnswerCounts) {
  quenwick_lib::testing::AppWith app{register_library_commands};
  Json file = {{"path", "/home/ann/x.jpg"}, {"fileName", "x.jpg"}, {"stars", 3}, {"lat", nullptr}, {"unknown", 1}};
  Json job = {{"jobFile", "/j.json"}, {"name", "J"}, {"files", Json::array({file, file})}};
  auto r = call(app, "library_index_job", {{"job", job}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json(2));

  for (Json bad : {Json(3.5), Json(3.0), Json(nullptr), Json("3")}) {
    Json f = file;
    f["stars"] = bad;
    Json j = job;
    j["files"] = Json::array({f});
    auto refused = call(app, "library_index_job", {{"job", j}});
    EXPECT_FALSE(refused) << bad.dump();
  }
  // The array form: values in key order, the ones left off at the end defaulted.
  Json as_array = Json::array({"/arrays.json", "Arrays", "", Json::array({Json::array({"/home/ann/y.jpg", "y.jpg", "", "", "", "",
                                                                                         "", "", 1.5, nullptr, "", 7})})});
  auto arrays = call(app, "library_index_job", {{"job", as_array}});
  ASSERT_TRUE(arrays) << arrays.error();
  auto found = call(app, "library_search", {{"query", Json::array({"y"})}});
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]["stars"], 5);
  EXPECT_FALSE(call(app, "library_search", {{"query", Json::array({"y", "", "", "", 2.5})}}));
  ASSERT_TRUE(call(app, "library_remove_job", {{"jobFile", "/arrays.json"}}));

  Json nulled = job;
  nulled["name"] = nullptr;
  EXPECT_FALSE(call(app, "library_index_job", {{"job", nulled}}));
  // The refused calls changed nothing.
  auto listed = call(app, "library_jobs");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["files"], 2);
  EXPECT_EQ((*listed)[0].size(), 5u);

  auto removed = call(app, "library_remove_job", {{"jobFile", "/j.json"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(removed->is_null());
  EXPECT_EQ(call(app, "library_jobs").value(), Json::array());
}

TEST_F(Library, CommandsFollowTheFileTheyKeepConnectionsTo) {
  quenwick_lib::testing::AppWith app{register_library_commands};
  Json job = {{"jobFile", "/j.json"}, {"name", "J"}, {"files", Json::array({Json{{"fileName", "x.jpg"}}})}};
  ASSERT_TRUE(call(app, "library_index_job", {{"job", job}}));
  ASSERT_EQ(call(app, "library_jobs").value().size(), 1u);
  // The file taken away between commands: the next command opens a fresh library, it does
  // not answer from the file that is gone.
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file().string() + end);
  EXPECT_EQ(call(app, "library_jobs").value(), Json::array());
  EXPECT_TRUE(fs::exists(file()));
  // Replaced by a file that is no database: the command says so.
  for (const char* end : {"", "-wal", "-shm"}) fs::remove(file().string() + end);
  std::ofstream(file(), std::ios::binary) << std::string(8192, 'x');
  auto damaged = call(app, "library_jobs");
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(damaged.error().starts_with("Couldn't set up the library: ")) << damaged.error();
}

TEST_F(Library, ALibraryFromBeforeTheLetterIndexesKeepsItsRows) {
  fs::create_directories(file().parent_path());
  {
    auto old = Connection::open(file().string());
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec(
        "PRAGMA journal_mode = WAL;"
        "CREATE TABLE jobs (id INTEGER PRIMARY KEY, job_file TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
        "client TEXT NOT NULL DEFAULT '', indexed_at TEXT NOT NULL);"
        "CREATE TABLE files (id INTEGER PRIMARY KEY, job_id INTEGER NOT NULL REFERENCES jobs(id) ON DELETE CASCADE, "
        "path TEXT NOT NULL, file_name TEXT NOT NULL, volume TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT 'still', "
        "day TEXT NOT NULL DEFAULT '', place TEXT NOT NULL DEFAULT '', estate TEXT NOT NULL DEFAULT '', "
        "town TEXT NOT NULL DEFAULT '', country TEXT NOT NULL DEFAULT '', lat REAL, lon REAL, camera TEXT NOT NULL DEFAULT '', "
        "stars INTEGER NOT NULL DEFAULT 0, keywords TEXT NOT NULL DEFAULT '', caption TEXT NOT NULL DEFAULT '', "
        "headline TEXT NOT NULL DEFAULT '', summary TEXT NOT NULL DEFAULT '', preview TEXT NOT NULL DEFAULT '');"
        "CREATE VIRTUAL TABLE files_text USING fts5(file_name, keywords, caption, headline, place, summary, transcript, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "INSERT INTO jobs VALUES (7, '/old.json', 'Old', '', '1');"
        "INSERT INTO jobs VALUES (8, '/empty.json', 'Empty', '', '1');"
        "INSERT INTO files (id, job_id, path, file_name, camera, town) VALUES (41, 7, '/x/kudu.jpg', 'kudu.jpg', 'Sony A1', 'Maun');"
        "INSERT INTO files_text (rowid, file_name, transcript) VALUES (41, 'kudu.jpg', 'Zoë talks');"));
  }
  auto c = db();
  EXPECT_NE(column("SELECT sql FROM sqlite_master WHERE name = 'files_text'")[0].find("prefix = '1 2'"), std::string::npos);
  EXPECT_EQ(column("SELECT rowid || '|' || file_name || '|' || transcript FROM files_text"),
            std::vector<std::string>{"41|kudu.jpg|Zoë talks"});
  EXPECT_EQ(column("SELECT name FROM sqlite_master WHERE name LIKE '%rebuilt%'"), std::vector<std::string>{});
  EXPECT_EQ(column("SELECT k || '=' || v FROM files_text_config WHERE k LIKE '%merge' ORDER BY k"),
            (std::vector<std::string>{"automerge=16", "crisismerge=64"}));
  EXPECT_EQ(column("SELECT k || '=' || v FROM files_text_config WHERE k IN ('hashsize', 'pgsz') ORDER BY k"),
            (std::vector<std::string>{"hashsize=8388608", "pgsz=32000"}));
  EXPECT_EQ(column("PRAGMA page_size"), std::vector<std::string>{"4096"});  // as the file was made
  EXPECT_EQ(column("SELECT job_id || '|' || kind || '|' || value FROM job_values ORDER BY job_id, kind, value"),
            (std::vector<std::string>{"7||", "7|camera|Sony A1", "7|place|", "7|place|Maun", "8||"}));
  EXPECT_EQ(search(c, {.camera = "sony"}).value().size(), 1u);
  EXPECT_EQ(search(c, {.place = "maun"}).value().size(), 1u);
  for (const char* text : {"k", "ku", "zoe", "\"talks\""}) {
    auto hits = search(c, {.text = text});
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), 1u) << text;
    EXPECT_EQ((*hits)[0].job_file, "/old.json");
  }
  // Removing and indexing work on the table built again.
  ASSERT_TRUE(index_job(c, {"/old.json", "Old", "", {named("new.jpg")}}, "2"));
  EXPECT_EQ(column("SELECT file_name FROM files_text"), std::vector<std::string>{"new.jpg"});
  EXPECT_EQ(column("SELECT kind || '|' || value FROM job_values WHERE job_id <> 8 ORDER BY kind, value"),
            (std::vector<std::string>{"|", "camera|", "place|"}));
}

TEST_F(Library, ADamagedFileIsReportedNotReplaced) {
  fs::create_directories(file().parent_path());
  std::string junk(8192, 'x');
  std::ofstream(file(), std::ios::binary) << junk;
  auto c = library_db();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().starts_with("Couldn't set up the library: ")) << c.error();
  EXPECT_EQ(fs::file_size(file()), junk.size());

  unsetenv("QUENWICK_SUPPORT_DIR");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto none = library_db();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No home folder.");
}

// Another connection holding the write lock for a while, then committing.
std::future<void> hold_write_lock(const fs::path& path, std::chrono::milliseconds how_long, std::promise<void>& held) {
  return std::async(std::launch::async, [path, how_long, &held] {
    auto other = Connection::open(path.string());
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("BEGIN IMMEDIATE"));
    ASSERT_TRUE(other->exec("INSERT INTO jobs (job_file, name, indexed_at) VALUES ('/other.json', 'Other', '1')"));
    held.set_value();
    std::this_thread::sleep_for(how_long);
    ASSERT_TRUE(other->exec("COMMIT"));
  });
}

TEST_F(Library, IndexingWaitsForAnotherWriter) {
  auto c = db();
  std::promise<void> held;
  auto other = hold_write_lock(file(), std::chrono::milliseconds(1000), held);
  held.get_future().wait();
  auto started = std::chrono::steady_clock::now();
  auto r = index_job(c, {"/j.json", "J", "", {named("a.jpg")}}, "1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  other.get();
  EXPECT_EQ(jobs(c).value().size(), 2u);
}

TEST_F(Library, AWriterHoldingOnPastTheTimeOutLeavesTheEarlierIndex) {
  auto c = db();
  ASSERT_TRUE(index_job(c, {"/j.json", "J", "", {named("old.jpg")}}, "1"));
  std::promise<void> held;
  auto other = hold_write_lock(file(), std::chrono::milliseconds(6500), held);
  held.get_future().wait();
  auto r = index_job(c, {"/j.json", "J", "", {named("new.jpg")}}, "2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "database is locked");
  other.get();
  EXPECT_EQ(column("SELECT file_name FROM files"), std::vector<std::string>{"old.jpg"});
  EXPECT_FALSE(c.in_transaction());
}

TEST_F(Library, JobsIndexedTogetherAreAllKept) {
  db();
  std::vector<std::future<std::string>> runs;
  for (int t = 0; t < 4; ++t)
    runs.push_back(std::async(std::launch::async, [t] {
      for (int round = 0; round < 10; ++round) {
        auto c = library_db();
        if (!c) return c.error();
        LibraryJob job{"/job-" + std::to_string(t) + "-" + std::to_string(round), "J", "", {}};
        for (int i = 0; i < 50; ++i) job.files.push_back(named("f" + std::to_string(i) + ".jpg"));
        // Read first, as the page does when it re-indexes: the job may already be there.
        (void)remove_job(*c, job.job_file);
        if (auto r = index_job(*c, job, "1"); !r) return r.error();
      }
      return std::string();
    }));
  for (auto& r : runs) EXPECT_EQ(r.get(), "");
  EXPECT_EQ(column("SELECT COUNT(*) FROM jobs"), std::vector<std::string>{"40"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM files_text"), std::vector<std::string>{"2000"});
}


// A job of its own number, with every kind of text and a transcript for one file in ten, the
// same every time it is made.
LibraryJob made_job(int n, int files) {
  static const char* words[] = {"kudu", "eland", "zebra", "oryx", "impala", "lion", "dusk", "dawn", "river", "ridge", "Zoë"};
  auto word = [](std::size_t i) { return std::string(words[i % std::size(words)]); };
  LibraryJob job{"/jobs/" + std::to_string(n) + "/quenwick-job.json", "Job " + std::to_string(n), n % 2 ? "Acme" : "", {}};
  for (int i = 0; i < files; ++i) {
    const auto k = static_cast<std::size_t>(n * 7919 + i);
    LibraryFile f;
    f.file_name = "IMG_" + std::to_string(n) + "_" + std::to_string(i) + ".JPG";
    f.path = "/mnt/Card " + std::to_string(n) + "/DCIM/" + f.file_name;
    f.day = "2024-05-" + std::to_string(10 + i % 20);
    f.place = word(k);
    f.town = word(k / 3);
    f.camera = i % 3 ? "Sony A1" : "Canon R5";
    f.stars = static_cast<std::int64_t>(k % 7) - 1;
    if (i % 4) f.lat = -24.0 + static_cast<double>(k % 1000) / 1000.0;
    f.keywords = {word(k / 5), word(k / 7)};
    f.caption = word(k) + " at the " + word(k / 11) + " " + std::to_string(k);
    f.headline = word(k / 13);
    if (i % 10 == 0) {
      f.kind = "clip";
      f.summary = word(k / 17) + " and " + word(k / 19);
      for (int w = 0; w < 40; ++w) f.transcript += word(k / 23 + static_cast<std::size_t>(w)) + " ";
    }
    f.preview = "/previews/" + f.file_name + ".jpg";
    job.files.push_back(std::move(f));
  }
  return job;
}

// SQLite's own checks of a library: its pages and indexes, and the full-text table against
// the texts it holds.
void expect_sound(Connection& c) {
  auto check = c.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check) << check.error();
  ASSERT_TRUE(check->step().value_or(false));
  EXPECT_EQ(check->text(0), "ok");
  auto fts = c.exec("INSERT INTO files_text (files_text) VALUES ('integrity-check')");
  EXPECT_TRUE(fts) << fts.error();
}

// Jobs indexed one after the other, as a rebuild sends them: each commit leaves its log to the
// checkpointing thread, and the log starts again once it has grown past its bound instead of
// keeping every page ever written. The library holds, row for row, what one indexed with
// SQLite's own settings (every commit synced, checkpoints at commit) holds.
TEST_F(Library, JobsIndexedOneAfterAnotherKeepTheLogBoundedAndTheRowsOfThePlainWay) {
  // Pages of 1 KiB, so that a small library is many times the log's bound.
  fs::create_directories(file().parent_path());
  ASSERT_TRUE(Connection::open(file().string())->exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL;"));
  auto c = db();
  auto plain = open(home_.root() / "plain.sqlite");
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_TRUE(plain->exec("PRAGMA synchronous = FULL; PRAGMA wal_autocheckpoint = 1000;"));
  std::vector<LibraryJob> made;
  for (int n = 0; n < 30; ++n) made.push_back(made_job(n, 850));
  for (const auto& job : made) ASSERT_EQ(index_job(c, job, "1").value(), 850u);
  for (const auto& job : made) ASSERT_TRUE(index_job(*plain, job, "1"));
  const auto pages = std::stoll(column("PRAGMA page_count")[0]);
  ASSERT_GT(pages, 3 * kLogPagesBound);  // a log that never started again would hold them all
  const auto log_pages = (static_cast<std::int64_t>(fs::file_size(file().string() + "-wal")) - 32) / (1024 + 24);
  EXPECT_LE(log_pages, 2 * kLogPagesBound) << pages << " pages in the file";
  EXPECT_EQ(stored(c), stored(*plain));
  EXPECT_EQ(search(c, {.text = "zoe dusk", .limit = 2000}).value().size(),
            search(*plain, {.text = "zoe dusk", .limit = 2000}).value().size());
  expect_sound(c);
}

constexpr const char* kIndexingChildEnv = "QUENWICK_TEST_INDEXING_CHILD";

// The child of the test below: indexes jobs one after another through the commands until it
// is killed.
TEST(LibraryChild, DISABLED_IndexesUntilKilled) {
  if (!std::getenv(kIndexingChildEnv)) GTEST_SKIP();
  quenwick_lib::testing::AppWith app{register_library_commands};
  for (int n = 0; n < 10000; ++n)
    if (!call(app, "library_index_job", {{"job", quenwick_json::write(made_job(n % 40, 300))}})) std::_Exit(2);
  std::_Exit(3);  // it was never killed
}

// A program killed while it indexes, in a transaction or while its log is copied into the
// file, leaves a library that SQLite finds sound, holding every job it answered for whole and
// the one under way whole or not at all.
TEST_F(Library, AKillMidIndexingLeavesEveryJobWholeOrAbsent) {
  db();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{self, "--gtest_also_run_disabled_tests", "--gtest_filter=LibraryChild.DISABLED_IndexesUntilKilled"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  setenv(kIndexingChildEnv, "1", 1);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  unsetenv(kIndexingChildEnv);
  // Killed once several jobs are in, whatever it is doing then.
  int status = 0;
  for (auto watch = db();;) {
    auto count = watch.prepare("SELECT COUNT(*) FROM jobs");
    ASSERT_TRUE(count) << count.error();
    ASSERT_TRUE(count->step().value_or(false));
    if (count->integer(0) >= 5) break;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended by itself: " << status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  auto c = db();
  expect_sound(c);
  EXPECT_GE(jobs(c).value().size(), 5u);
  EXPECT_EQ(column("SELECT j.job_file FROM jobs j WHERE (SELECT COUNT(*) FROM files f WHERE f.job_id = j.id) <> 300 OR "
                   "(SELECT COUNT(*) FROM files_text t JOIN files f ON f.id = t.rowid WHERE f.job_id = j.id) <> 300"),
            std::vector<std::string>{});
  EXPECT_EQ(column("SELECT COUNT(*) FROM files_text WHERE rowid NOT IN (SELECT id FROM files)"), std::vector<std::string>{"0"});
  ASSERT_TRUE(index_job(c, made_job(0, 300), "2"));
}

}  // namespace
}  // namespace quenwick_lib::library
