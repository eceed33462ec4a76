/*
 * Checks the step from typed text to full-text query by itself, then runs searches and job
 * listings against a library database that the fixture fills before each of its tests with three
 * jobs of five files in all. Tests that need more index further jobs on top, so their expected
 * lists have to account for the fixture's files too. Results are mostly compared as ordered lists,
 * which checks filters and sorting at once. The larger tests aim at the points where search
 * changes its way of finding rows: they compare it with one plain statement, or change the library
 * between two searches.
 */
#include <gtest/gtest.h>

#include "lib/testing.hpp"
#include "library/library.hpp"

namespace quenwick_lib::library {
namespace {

TEST(FtsQuery, TermsAreQuotedLettersAndDigits) {
  // A bare word ends in a star outside its quotes, which makes its last token a prefix; a quoted
  // phrase gets no star and keeps its apostrophes and hyphens. Without a closing quote the phrase
  // takes the rest of the text, so "dusk" in the unclosed case becomes no term of its own.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"   ", ""},
      {"elephant waterhole", "\"elephant\"* AND \"waterhole\"*"},
      {"  wat ", "\"wat\"*"},
      {"O'Brien", "\"O Brien\"*"},
      {"\"O'Brien's camp\"", "\"O'Brien's camp\""},
      {"\"sand-grouse\" dusk", "\"sand-grouse\" AND \"dusk\"*"},
      {"\"never closed dusk", "\"never closed dusk\""},
      {"\"\" lion", "\"lion\"*"},
      {"\"-\" lion", "\"lion\"*"},           // a phrase of no words adds no term
      {"\" ' - \" lion", "\"lion\"*"},
      {"...!?", ""},
      {"li\"on", "\"li on\"*"},             // a quote inside a word starts no phrase
      {"Zoë 2024", "\"Zoë\"* AND \"2024\"*"},
      {"\u0416\u0443\u043a\tx", "\"\u0416\u0443\u043a\"* AND \"x\"*"},
      {"a\u3000b", "\"a\"* AND \"b\"*"},    // any Unicode white space separates
      {"NEAR(lion dusk)", "\"NEAR lion\"* AND \"dusk\"*"},
      {"caption:lion", "\"caption lion\"*"},  // no column filter: the phrase of its words
      {"\"  spaced  phrase \"", "\"spaced  phrase\""},
      // A file name as it is shown: the phrase of its tokens, as the table holds them.
      {"IMG_0050", "\"IMG 0050\"*"},
      {"IMG_0050.JPG", "\"IMG 0050 JPG\"*"},
      {"_x_", "\"x\"*"},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(fts_query(text), query) << text;
}

// Each test gets a new fixture object, so jobs that one test indexes or removes do not carry over
// through it.
class Search : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a half-filled
  // library.
  void SetUp() override {
    auto c = library_db();
    ASSERT_TRUE(c) << c.error();
    db_ = std::move(*c);
    // Volume, kind, estate and country are left unset. A hit still reports volume "Card A" and
    // kind "still", so a change to this path also changes what AHitCarriesTheStoredValues expects.
    auto file = [](std::string name, std::string day, std::string place, std::string town, std::string camera, int stars,
                   std::vector<std::string> keywords, std::string caption) {
      LibraryFile f;
      f.path = "/mnt/Card A/" + name;
      f.file_name = name;
      f.day = day;
      f.place = place;
      f.town = town;
      f.camera = camera;
      f.stars = stars;
      f.keywords = keywords;
      f.caption = caption;
      return f;
    };
    // The files stand in reverse of their sorted order, and Bush is indexed last though its name
    // sorts first, so a search that returned rows in the order of indexing would fail. K0 has no
    // day, which puts it ahead of K1 and K2.
    LibraryJob kruger{"/jobs/kruger.json", "Kruger", "Acme",
                      {file("K2.ARW", "2024-05-02", "Waterhole", "Skukuza", "Sony A1", 4, {"elephant", "dusk"}, "Elephants at the waterhole"),
                       file("K1.ARW", "2024-05-01", "", "Skukuza", "Sony A1", 2, {"lion"}, "O'Brien's camp"),
                       file("K0.ARW", "", "", "", "Canon R5", 0, {}, "sand-grouse at dawn")}};
    // The lower-case job name sorts after the capitals in a byte-by-byte comparison, and the
    // client "acme" differs from "Acme" only in case, which shows that the client filter compares
    // exactly.
    LibraryJob etosha{"/jobs/etosha.json", "etosha", "acme",
                      {file("E1.NEF", "2024-06-01", "Okaukuejo", "", "Nikon Z9", 5, {"elephant"}, "Zoë by the pan")}};
    LibraryJob bush{"/jobs/bush.json", "Bush", "Acme", {file("B1.JPG", "2024-04-30", "", "", "", 1, {}, "")}};
    for (const auto& j : {kruger, etosha, bush}) ASSERT_TRUE(index_job(db_, j, "1"));
  }
  // A failed search is reported here and then counts as an empty list, so the calling test goes on
  // to its next case. The error is read only when the check fails, as the macro evaluates the
  // streamed text just then.
  std::vector<std::string> names(const LibraryQuery& q) {
    auto hits = search(db_, q);
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> out;
    for (const auto& h : hits.value_or(std::vector<LibraryHit>{})) out.push_back(h.file_name);
    return out;
  }
  using Names = std::vector<std::string>;

  // Declared before the connection, so it is constructed first and destroyed last: it is in place
  // when SetUp opens the library and outlives the connection.
  quenwick_lib::testing::TempHome home_;
  Connection db_;
};

TEST_F(Search, FiltersAndOrder) {
  struct Case {
    LibraryQuery query;
    Names names;
  };
  auto text = [](std::string t) { return LibraryQuery{.text = std::move(t)}; };
  // Words are joined by AND and the last token of each is a prefix: "K2.A" becomes the phrase "K2
  // A"* and finds K2.ARW, while "K2.JPG" finds nothing. Text that yields no term, such as "!!!
  // ...", sets no condition and lists everything. K0's empty day fails both day filters: it is
  // less than any "from" text, and "to" excludes it explicitly.
  const Case cases[] = {
      // Sorted by job name (capitals first), day (empty first), file name.
      {LibraryQuery{}, {"B1.JPG", "K0.ARW", "K1.ARW", "K2.ARW", "E1.NEF"}},
      {text("elephant waterhole"), {"K2.ARW"}},
      {text("eleph wat"), {"K2.ARW"}},
      {text("elephant"), {"K2.ARW", "E1.NEF"}},
      {text("zoe"), {"E1.NEF"}},  // diacritics ignored
      {text("OBrien"), {}},
      {text("O'Brien"), {"K1.ARW"}},
      {text("K2.ARW"), {"K2.ARW"}},
      {text("K2.A"), {"K2.ARW"}},
      {text("K2.JPG"), {}},
      {text("\"O'Brien's camp\""), {"K1.ARW"}},
      {text("\"sand-grouse\""), {"K0.ARW"}},
      {text("\"grouse sand\""), {}},
      {text("skukuza"), {"K1.ARW", "K2.ARW"}},  // the place text holds the town
      {text("!!! ..."), {"B1.JPG", "K0.ARW", "K1.ARW", "K2.ARW", "E1.NEF"}},
      {text("\"-\""), {"B1.JPG", "K0.ARW", "K1.ARW", "K2.ARW", "E1.NEF"}},
      {{.client = "  Acme "}, {"B1.JPG", "K0.ARW", "K1.ARW", "K2.ARW"}},
      {{.client = "ACME"}, {}},
      {{.client = "   "}, {"B1.JPG", "K0.ARW", "K1.ARW", "K2.ARW", "E1.NEF"}},
      {{.place = "skuk"}, {"K1.ARW", "K2.ARW"}},
      {{.camera = "sony"}, {"K1.ARW", "K2.ARW"}},
      {{.camera = "ON"}, {"K0.ARW", "K1.ARW", "K2.ARW", "E1.NEF"}},  // LIKE ignores case for A to Z
      {{.min_stars = 4}, {"K2.ARW", "E1.NEF"}},
      {{.min_stars = 6}, {}},
      {{.from = "2024-05-01"}, {"K1.ARW", "K2.ARW", "E1.NEF"}},
      {{.to = "2024-05-01"}, {"B1.JPG", "K1.ARW"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.query), c.names) << c.query.text << "|" << c.query.camera;
}

// A camera or place filter that no file passes answers from the list of names each job's files
// hold; that list follows re-indexing, and a job missing from it leaves the files to answer.
TEST_F(Search, CameraAndPlaceFiltersFollowTheirJobs) {
  struct Case {
    LibraryQuery query;
    Names names;
  };
  // Unescaped, "%" would match every place and "z_" would match "Nikon Z9", while the backslash of
  // "a\" would turn the pattern's closing "%" into a literal. "Etosha" is a job's name and not a
  // place of its file, so it finds nothing either. With "elephant", the camera alone settles the
  // answer before the words are looked up.
  const Case before[] = {
      {{.camera = "Hasselblad"}, {}},
      {{.place = "Etosha"}, {}},
      {{.text = "elephant", .camera = "Hasselblad"}, {}},
      {{.place = "%"}, {}},     // "%" and "_" are letters of the filter, not wildcards
      {{.camera = "z_"}, {}},
      {{.camera = "a\\"}, {}},
  };
  for (const auto& c : before) EXPECT_EQ(names(c.query), c.names) << c.query.camera << "|" << c.query.place;

  LibraryFile f;
  f.file_name = "B2.JPG";
  f.camera = "Hasselblad X2D";
  f.country = "Namibia";
  // The same job file as the fixture's Bush job, so this indexes that job again and its list of
  // names has to take in the new camera and country.
  ASSERT_TRUE(index_job(db_, {"/jobs/bush.json", "Bush", "Acme", {f}}, "2"));
  EXPECT_EQ(names({.camera = "hasselblad"}), Names{"B2.JPG"});
  EXPECT_EQ(names({.place = "namib"}), Names{"B2.JPG"});
  // Both names exist in the library, but on different files. The early answer from the lists does
  // not apply, and the statement itself has to find that no file has both.
  EXPECT_EQ(names({.place = "Namibia", .camera = "Sony"}), Names{});
  // Filters with "%", "_" and "\\" find the values that hold them as written.
  f.file_name = "B3.JPG";
  f.camera = "Leica M_11 50%";
  f.country = "Dune\\45";
  ASSERT_TRUE(index_job(db_, {"/jobs/dunes.json", "Dunes", "Acme", {f}}, "2"));
  // The pattern is %m\_1%, which needs a real underscore: it finds "M_11" in the Leica's name and
  // not, say, "M11".
  EXPECT_EQ(names({.camera = "m_1"}), Names{"B3.JPG"});
  EXPECT_EQ(names({.camera = "50%"}), Names{"B3.JPG"});
  EXPECT_EQ(names({.place = "e\\4"}), Names{"B3.JPG"});

  // As a program that kept no such list would leave the library.
  ASSERT_TRUE(db_.exec("DELETE FROM job_values WHERE job_id = (SELECT id FROM jobs WHERE name = 'Kruger')"));
  // Sony occurs only in the Kruger job, so the remaining lists alone would say that no file has
  // it. The early answer requires a list for every job; with one gone, the files themselves are
  // searched.
  EXPECT_EQ(names({.camera = "sony"}), (Names{"K1.ARW", "K2.ARW"}));
  EXPECT_EQ(names({.place = "waterhole"}), Names{"K2.ARW"});
}

// The days of the two jobs interleave, so listing one job's files after the other's would give b0,
// b2, a1, a3 or a1, a3, b0, b2 instead of one run by day.
TEST_F(Search, JobsOfOneNameSortTogether) {
  auto job = [](std::string file, std::vector<std::pair<std::string, std::string>> files) {
    LibraryJob j{std::move(file), "Same", "", {}};
    for (auto& [name, day] : files) {
      LibraryFile f;
      f.file_name = name;
      f.day = day;
      j.files.push_back(f);
    }
    return j;
  };
  ASSERT_TRUE(index_job(db_, job("/a.json", {{"a3", "2024-01-03"}, {"a1", "2024-01-01"}}), "1"));
  ASSERT_TRUE(index_job(db_, job("/b.json", {{"b2", "2024-01-02"}, {"b0", ""}}), "1"));
  LibraryQuery all;
  auto got = names(all);
  // Bush holds one file and Kruger three, so the four files of "Same" take positions 4 to 7, and
  // etosha's file follows.
  std::vector<std::string> same(got.begin() + 4, got.begin() + 8);  // after Bush and Kruger
  EXPECT_EQ(same, (Names{"b0", "a1", "b2", "a3"}));
}

TEST_F(Search, AHitCarriesTheStoredValues) {
  LibraryQuery q;
  q.text = "waterhole";
  auto hits = search(db_, q).value();
  ASSERT_EQ(hits.size(), 1u);
  // The dump is compared as text, so the test also fixes the names and the order of the JSON keys.
  // The keywords, given as a list, come back as one string joined by commas.
  quenwick_json::Json hit = quenwick_json::write(hits[0]);
  EXPECT_EQ(hit.dump(),
            R"({"jobFile":"/jobs/kruger.json","job":"Kruger","client":"Acme","path":"/mnt/Card A/K2.ARW","fileName":"K2.ARW",)"
            R"("volume":"Card A","kind":"still","day":"2024-05-02","place":"Waterhole","camera":"Sony A1","stars":4,)"
            R"("keywords":"elephant, dusk","caption":"Elephants at the waterhole","preview":""})");
}

TEST_F(Search, TheLimitIsBounded) {
  LibraryJob big{"/jobs/big.json", "Big", "", {}};
  // More files than the ceiling of 2000 hits, so the last case is cut by the ceiling and not by
  // running out of files.
  for (int i = 0; i < 2100; ++i) {
    LibraryFile f;
    f.file_name = "F" + std::to_string(i);
    big.files.push_back(f);
  }
  ASSERT_TRUE(index_job(db_, big, "1"));
  // Limits below 1 fall back to 500, and 5000 is cut to 2000; 1 and 1999 are the values just
  // inside the range.
  const std::pair<std::int64_t, std::size_t> cases[] = {{0, 500}, {-3, 500}, {1, 1}, {600, 600}, {1999, 1999}, {5000, 2000}};
  for (auto [limit, count] : cases) {
    LibraryQuery q;
    q.limit = limit;
    EXPECT_EQ(names(q).size(), count) << limit;
  }
}

// Words that match thousands of files, or a few thousand, are looked up job name by job name;
// the answer must be the one the plain statement gives, ties and all, also for a job indexed
// again (its files then hold the latest row ids, out of name order).
TEST_F(Search, WordsMatchingMuchOfTheLibraryAnswerAsThePlainStatement) {
  const char* names_[] = {"Mara", "Amboseli", "Mara", "Tsavo", "Chobe"};  // two jobs of one name
  LibraryJob reindexed, changed;
  for (int j = 0; j < 5; ++j) {
    LibraryJob job{"/jobs/many-" + std::to_string(j) + ".json", names_[j], j % 2 ? "Acme" : "Other", {}};
    for (int i = 0; i < 1500; ++i) {
      LibraryFile f;
      f.path = "/mnt/Card " + std::to_string(i % 2) + "/F" + std::to_string(i % 40);
      f.file_name = "F" + std::to_string(i % 40);  // the same name on two cards: ties
      f.day = i % 7 ? "2024-05-0" + std::to_string(i % 7) : "";
      f.stars = i % 6;
      // About two thirds of the captions hold "kudu" and the rest "kite". File 1499 would be
      // "kudu" by the rule of three, but is made "kite" so that both ends of a job's row ids
      // match: a range that left out its first or last id would lose a hit.
      f.caption = i % 3 && i != 1499 ? "kudu and kestrel" : "kite at dusk";  // the first and last files
      f.town = i % 5 ? "Maun" : "Kasane";
      f.camera = i % 4 ? "Sony A1" : "Nikon Z9";
      job.files.push_back(f);
    }
    ASSERT_TRUE(index_job(db_, job, "1"));
    // Copies are kept because these two jobs are indexed again below, after the others have taken
    // their row ids.
    if (j == 1) reindexed = job;
    if (j == 0) changed = job;
  }
  ASSERT_TRUE(index_job(db_, reindexed, "2"));
  // The first "Mara" indexed anew: its files get row ids after the other Mara's, though its
  // job comes first.
  for (auto& f : changed.files) f.caption += " again";
  // Removed and then indexed, unlike the job above, which is indexed over itself. The two Maras
  // now have other jobs' row ids between them, so a range from the lowest to the highest id of
  // that name also covers files of other names, which must not appear.
  ASSERT_TRUE(remove_job(db_, changed.job_file));
  ASSERT_TRUE(index_job(db_, changed, "2"));
  // The reference finds all matches and sorts them in one statement. Its columns stand in the same
  // order as those search selects, so 0, 3, 7 and 10 below are the job file, path, day and stars.
  const std::string plain =
      "SELECT j.job_file, j.name, j.client, f.path, f.file_name, f.volume, f.kind, f.day, f.place, f.camera, f.stars, f.keywords, "
      "f.caption, f.preview FROM files f JOIN jobs j ON j.id = f.job_id "
      "WHERE f.id IN (SELECT rowid FROM files_text WHERE files_text MATCH ?1)";
  struct Case {
    LibraryQuery query;
    std::string filters;  // the same filters written out, ?2 the second value
    std::string second;
  };
  // The words choose the route. "k" matches all 7500 files added here, above the threshold of
  // 5000. "ku" matches 999 files a job, 4995 in all, just under it, and "kite" 501 a job, 2505 in
  // all. With "kite" and a limit of 600, Amboseli gives 501 hits and Chobe is cut after 99. No
  // limit exceeds 2000, so the reference can use the same number unclamped.
  const Case cases[] = {
      {{.text = "k", .limit = 600}, "", ""},
      {{.text = "ku", .limit = 2000}, "", ""},
      {{.text = "k", .min_stars = 5, .limit = 2000}, " AND f.stars >= 5", ""},
      {{.text = "k", .client = "Acme", .limit = 2000}, " AND j.client = ?2", "Acme"},
      {{.text = "k", .to = "2024-05-02", .limit = 1999}, " AND f.day <> '' AND f.day <= ?2", "2024-05-02"},
      {{.text = "k", .camera = "none", .limit = 10}, " AND f.camera LIKE ?2 ESCAPE '\\'", "%none%"},
      {{.text = "kite", .limit = 600}, "", ""},
      {{.text = "kite du", .limit = 2000}, "", ""},
      {{.text = "kit", .client = "Acme", .limit = 2000}, " AND j.client = ?2", "Acme"},
      {{.text = "kite", .place = "kas", .limit = 2000},
       " AND (f.place LIKE ?2 OR f.estate LIKE ?2 OR f.town LIKE ?2 OR f.country LIKE ?2)", "%kas%"},
      {{.text = "kite", .camera = "nikon", .limit = 1999}, " AND f.camera LIKE ?2 ESCAPE '\\'", "%nikon%"},
      {{.text = "kite", .from = "2024-05-03", .limit = 300}, " AND f.day >= ?2", "2024-05-03"},
      {{.text = "kite", .min_stars = 6, .limit = 600}, " AND f.stars >= 6", ""},
  };
  for (const auto& c : cases) {
    auto got = search(db_, c.query);
    ASSERT_TRUE(got) << got.error();
    auto stmt = db_.prepare(plain + c.filters + " ORDER BY j.name, f.day, f.file_name, f.id LIMIT " + std::to_string(c.query.limit));
    ASSERT_TRUE(stmt) << stmt.error();
    // Both sides use the same full-text query, so a difference can only come from how the rows are
    // found, filtered, sorted or cut.
    ASSERT_TRUE(stmt->bind(1, fts_query(c.query.text)));
    // Without "?2" in the statement there is no second parameter, and SQLite reports an error for
    // binding one.
    if (!c.second.empty()) {
      ASSERT_TRUE(stmt->bind(2, c.second));
    }
    // The stars tell ties apart. Files 0 and 280 of a job share name, path and day but have 0 and
    // 4 stars, so swapping them shows up in the comparison.
    std::vector<std::string> want, have;
    while (stmt->step().value_or(false)) want.push_back(stmt->text(0) + "|" + stmt->text(3) + "|" + stmt->text(7) + "|" + stmt->text(10));
    for (const auto& h : *got) have.push_back(h.job_file + "|" + h.path + "|" + h.day + "|" + std::to_string(h.stars));
    EXPECT_EQ(have, want) << c.query.text << " " << c.filters;
  }
}

// A search right after another must see every change in between: another connection's
// commits, this connection's own, and a transaction of its own rolled back.
TEST_F(Search, WordsFindWhatChangedSinceTheLastSearch) {
  auto meerkats = [&] {
    auto hits = search(db_, {.text = "meerkat"});
    EXPECT_TRUE(hits) << hits.error();
    std::vector<std::string> jobs;
    for (const auto& h : hits.value_or(std::vector<LibraryHit>{})) jobs.push_back(h.job_file);
    return jobs;
  };
  auto job = [](std::string job_file, std::string name) {
    LibraryFile f;
    f.path = "/mnt/Card A/" + name + ".ARW";
    f.file_name = name + ".ARW";
    f.caption = "meerkat on guard";
    return LibraryJob{std::move(job_file), std::move(name), "", {f}};
  };
  // A commit on this second connection changes the data version that db_ sees but not db_'s own
  // count of changed rows; db_'s own writes do the reverse. The steps below alternate between the
  // two, so each half of the check on the kept job spans is needed.
  auto other = library_db();
  ASSERT_TRUE(other) << other.error();
  using Jobs = std::vector<std::string>;
  // Not just a check of the empty start: this search already reads the job spans and keeps them,
  // so the next one has to notice that they are out of date.
  EXPECT_EQ(meerkats(), Jobs{});
  ASSERT_TRUE(index_job(*other, job("/jobs/m1.json", "M1"), "1"));
  EXPECT_EQ(meerkats(), Jobs{"/jobs/m1.json"});
  ASSERT_TRUE(index_job(db_, job("/jobs/m2.json", "M2"), "1"));
  EXPECT_EQ(meerkats(), (Jobs{"/jobs/m1.json", "/jobs/m2.json"}));
  // The full-text rows go first, because their ids are looked up through the job's row, which the
  // second DELETE removes.
  ASSERT_TRUE(db_.exec("BEGIN IMMEDIATE; DELETE FROM files_text WHERE rowid IN (SELECT id FROM files WHERE job_id = "
                       "(SELECT id FROM jobs WHERE job_file = '/jobs/m1.json')); DELETE FROM jobs WHERE job_file = '/jobs/m1.json'"));
  // The search joins the open transaction and must neither take nor keep job spans. Spans kept
  // here would lack m1.json, and the search after the rollback could then miss it.
  EXPECT_EQ(meerkats(), Jobs{"/jobs/m2.json"});  // within the transaction
  ASSERT_TRUE(db_.exec("ROLLBACK"));
  EXPECT_EQ(meerkats(), (Jobs{"/jobs/m1.json", "/jobs/m2.json"}));
  ASSERT_TRUE(remove_job(*other, "/jobs/m2.json"));
  EXPECT_EQ(meerkats(), Jobs{"/jobs/m1.json"});
  ASSERT_TRUE(remove_job(db_, "/jobs/m1.json"));
  EXPECT_EQ(meerkats(), Jobs{});
}

// Only the absence of an error is checked, not which files are found. Operators and column filters
// lose their meaning because the query is rebuilt from quoted terms: "NOT lion" becomes "NOT"* AND
// "lion"*, two plain words.
TEST_F(Search, HostileTextNeverBreaksTheQuery) {
  const char* texts[] = {
      "\"", "\"\"\"", "'", "''", "NEAR(", "NEAR(lion dusk, 2)", "caption:lion", "{caption keywords}:lion", "^lion", "lion*",
      "*", "**", "AND", "OR", "NOT", "lion AND", "OR lion", "NOT lion", "lion NOT", "(", ")", "(lion", "lion)", "[lion]",
      "\"lion\" \"", "-lion", "+lion", "lion:", ":", "\\", "%", "_", "\u0345", "\"\u0345\"", "\u0345\u0345 lion",
      "\xFF\xFE", "lion\x01", "rowid = 1", "'; DROP TABLE jobs; --", "\"lion\"*", "\u00A0", "a\u200Bb",
  };
  for (const char* t : texts) {
    LibraryQuery q;
    q.text = t;
    auto hits = search(db_, q);
    EXPECT_TRUE(hits) << t << ": " << hits.error();
  }
  // The fixture's three jobs are still listed, so the text with DROP TABLE was treated as words to
  // look for.
  EXPECT_EQ(jobs(db_).value().size(), 3u);
}

TEST_F(Search, TheJobListIsSortedByName) {
  auto rows = jobs(db_).value();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "Bush");
  EXPECT_EQ(rows[1].name, "Kruger");
  EXPECT_EQ(rows[1].files, 3);
  EXPECT_EQ(rows[2].name, "etosha");
  // The "indexedAt" value is the last argument that SetUp passes to index_job, stored and returned
  // as text.
  EXPECT_EQ(quenwick_json::write(rows[2]).dump(),
            R"({"jobFile":"/jobs/etosha.json","name":"etosha","client":"acme","files":1,"indexedAt":"1"})");
}

}  // namespace
}  // namespace quenwick_lib::library
