// The scan cache: a reopened folder reads only what changed (a still written, a still written
// back to its old time and size, a sidecar changed), gives the records and events a fresh scan
// gives, looks for backups again, and a damaged or foreign cache file is ignored and made again.
#include "lib/photo/scan_cache.hpp"

#include <sys/stat.h>

#include <mutex>

#include <gtest/gtest.h>

#include "lib/exiftool.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/photo/scan.hpp"
#include "lib/testing.hpp"
#include "platform/folders.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;

void tag(const fs::path& file, std::vector<std::string> args) {
  args.push_back(file.string());
  auto r = run_et(args);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->ok) << r->stderr_;
}

class ScanCacheTest : public ::testing::Test {
 protected:
  ScanCacheTest() {
    fs::create_directories(dir_);
    app_.set_event_sink([this](const std::string& event, const Json& payload, const std::string&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(event, payload);
    });
  }

  struct Scan {
    std::vector<PhotoInfo> records;
    ScanCounts counts;
    std::vector<std::pair<std::string, Json>> events;
  };
  Scan scan(bool sidecars = false) {
    {
      std::lock_guard lock(mu_);
      events_.clear();
    }
    Scan s;
    auto r = scan_stills(app_, {dir_.string()}, sidecars, {}, &s.counts);
    EXPECT_TRUE(r) << r.error();
    if (r) s.records = std::move(*r);
    std::lock_guard lock(mu_);
    s.events = events_;
    return s;
  }
  const PhotoInfo& named(const Scan& s, const std::string& name) {
    for (const auto& p : s.records)
      if (p.file_name == name) return p;
    static const PhotoInfo none;
    ADD_FAILURE() << name << " not scanned";
    return none;
  }
  fs::path cache_file(bool sidecars = false) { return ScanCache::file_of(*platform::cache_dir(), dir_.string(), sidecars); }

  testing::TempHome home_;
  fs::path dir_ = home_.root() / "job";
  testing::AppWith app_{register_photo_commands};
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(ScanCacheTest, AReopenReadsOnlyWhatChanged) {
  for (const char* f : {"A.JPG", "B.JPG", "C.JPG"}) ASSERT_TRUE(testing::write_jpeg(dir_ / f));
  tag(dir_ / "A.JPG", {"-overwrite_original", "-Make=AAAA", "-DateTimeOriginal=2024:05:06 10:11:12"});
  tag(dir_ / "B.JPG", {"-overwrite_original", "-Make=Nikon", "-XMP-dc:Subject=lion"});
  write_file(dir_ / "broken.EIP", "not a package\n");

  const Scan first = scan();
  EXPECT_EQ(first.counts.read, 4u);
  EXPECT_EQ(first.counts.cached, 0u);
  ASSERT_EQ(first.records.size(), 4u);
  ASSERT_TRUE(fs::exists(cache_file()));

  // Nothing changed: nothing is read, and the page sees what the first scan showed it, the
  // broken package's note included.
  const Scan again = scan();
  EXPECT_EQ(again.counts.read, 0u);
  EXPECT_EQ(again.counts.cached, 4u);
  EXPECT_EQ(again.records, first.records);
  EXPECT_EQ(again.events, first.events);

  // B is written (its backup is made beside it); A is written and put back to its old size and
  // modification time, which only its change time tells.
  tag(dir_ / "B.JPG", {"-XMP-dc:Subject+=dawn"});
  struct stat before {};
  ASSERT_EQ(::stat((dir_ / "A.JPG").c_str(), &before), 0);
  tag(dir_ / "A.JPG", {"-overwrite_original", "-Make=ZZZZ"});
  quenwick_base::testing::set_mtime(dir_ / "A.JPG", before.st_mtim.tv_sec, static_cast<std::uint32_t>(before.st_mtim.tv_nsec));
  ASSERT_EQ(fs::file_size(dir_ / "A.JPG"), static_cast<std::uintmax_t>(before.st_size));

  const Scan changed = scan();
  EXPECT_EQ(changed.counts.read, 2u);
  EXPECT_EQ(changed.counts.cached, 2u);
  EXPECT_EQ(named(changed, "A.JPG").make, "ZZZZ");
  EXPECT_EQ(named(changed, "B.JPG").keywords, (std::vector<std::string>{"lion", "dawn"}));
  EXPECT_TRUE(named(changed, "B.JPG").has_backup);

  // The backup removed: the still itself is unchanged, its record says so.
  fs::remove(dir_ / "B.JPG_original");
  const Scan unbacked = scan();
  EXPECT_EQ(unbacked.counts.read, 0u);
  EXPECT_FALSE(named(unbacked, "B.JPG").has_backup);

  // A still gone is gone from the cache too; one added is read.
  fs::remove(dir_ / "C.JPG");
  ASSERT_TRUE(testing::write_jpeg(dir_ / "D.JPG"));
  const Scan moved = scan();
  EXPECT_EQ(moved.counts.read, 1u);
  EXPECT_EQ(moved.records.size(), 4u);
  EXPECT_EQ(scan().counts.read, 0u);
}

TEST_F(ScanCacheTest, ASidecarChangedIsReadAgain) {
  write_file(dir_ / "R1.ARW", quenwick_rawdecode::testing::cfa_dng());
  write_file(dir_ / "R2.ARW", quenwick_rawdecode::testing::cfa_dng());
  auto made = run_et({"-o", et_path((dir_ / "R1.xmp").string()), "-XMP-dc:Subject=one"});
  ASSERT_TRUE(made && fs::exists(dir_ / "R1.xmp"));

  EXPECT_EQ(scan(true).counts.read, 2u);
  EXPECT_EQ(scan(true).counts.read, 0u);
  // Without sidecars the folder has a cache of its own.
  EXPECT_EQ(scan(false).counts.read, 2u);

  tag(dir_ / "R1.xmp", {"-overwrite_original", "-XMP-dc:Subject=two"});
  auto made2 = run_et({"-o", et_path((dir_ / "R2.xmp").string()), "-XMP-dc:Subject=new"});
  ASSERT_TRUE(made2 && fs::exists(dir_ / "R2.xmp"));
  const Scan after = scan(true);
  EXPECT_EQ(after.counts.read, 2u);
  EXPECT_EQ(named(after, "R1.ARW").keywords, std::vector<std::string>{"two"});
  EXPECT_EQ(named(after, "R2.ARW").sidecar, (dir_ / "R2.xmp").string());
  EXPECT_EQ(scan(false).counts.read, 0u);
}

TEST_F(ScanCacheTest, ADamagedOrForeignCacheIsIgnoredAndMadeAgain) {
  for (const char* f : {"A.JPG", "B.JPG"}) ASSERT_TRUE(testing::write_jpeg(dir_ / f));
  tag(dir_ / "A.JPG", {"-overwrite_original", "-Make=Canon"});
  const Scan first = scan();
  const std::string good = read_file(cache_file());
  Json doc = Json::parse(good);
  ASSERT_EQ(doc["files"].size(), 2u);

  auto with = [&](auto change) {
    Json d = doc;
    change(d);
    return quenwick_json::compact(d);
  };
  const std::pair<const char*, std::string> damages[] = {
      {"not JSON", "{\"kind\": \"quenwick-stills-scan\", "},
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"another kind", with([](Json& d) { d["kind"] = "something else"; })},
      {"a later version", with([](Json& d) { d["version"] = 2; })},
      {"another folder", with([](Json& d) { d["folder"] = "/elsewhere"; })},
      {"another ExifTool", with([](Json& d) { d["tool"] = "/usr/bin/exiftool 1 2 3"; })},
      {"another file's record", with([](Json& d) { d["files"][0]["record"]["path"] = "/elsewhere/A.JPG"; })},
      {"a record of the wrong shape", with([](Json& d) { d["files"][1]["record"]["keywords"] = "lion"; })},
      {"a stamp of the wrong shape", with([](Json& d) { d["files"][0]["file"]["size"] = -1; })},
      {"a key given twice", good.substr(0, good.size() - 1) + ",\"kind\":\"quenwick-stills-scan\"}"},
  };
  for (const auto& [what, text] : damages) {
    write_file(cache_file(), text);
    const Scan s = scan();
    EXPECT_EQ(s.counts.read, 2u) << what;
    EXPECT_EQ(s.records, first.records) << what;
    EXPECT_EQ(read_file(cache_file()), good) << what;
  }
  // Made again, it serves the next scan.
  EXPECT_EQ(scan().counts.read, 0u);
}

}  // namespace
}  // namespace quenwick_lib
