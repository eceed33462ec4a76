// The photo scan: what the walk takes and leaves out, in which order, symbolic-link loops,
// the level limit, empty files, and the progress of a real scan read by ExifTool.
#include "lib/photo/scan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "lib/desktop_testing.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/photo/read.hpp"
#include "lib/testing.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::write_file;

// Fixture for the scan tests. Each test gets its own temporary home with an empty "job" folder in
// it, and an app with only the photo commands registered. Every event the app emits is kept in
// `events_`, so a test can check both what a call returned and what was announced along the way.
class PhotoScan : public ::testing::Test {
 protected:
  PhotoScan() {
    fs::create_directories(dir_);
    app_.set_event_sink([this](const std::string& event, const Json& payload, const std::string&) {
      // Shares its mutex with events() and with the tests that touch `events_` directly, so a
      // reader never meets the vector in the middle of an append.
      std::lock_guard lock(mu_);
      events_.emplace_back(event, payload);
    });
  }
  void file(const std::string& rel, const std::string& bytes = "x") { write_file(dir_ / rel, bytes); }
  // Runs the walk over each target in turn and appends to one list, so the order of the targets
  // shows in the result and a repeated target repeats its files. Paths come back relative to
  // `dir_`, which keeps the temporary folder's name out of the expectations.
  std::vector<std::string> collected(const std::vector<fs::path>& targets) {
    std::vector<fs::path> list;
    for (const auto& t : targets) collect_raws_at(t, list, kScanLevels);
    std::vector<std::string> rel;
    for (const auto& p : list) rel.push_back(p.lexically_relative(dir_).string());
    return rel;
  }
  // Copies the payloads of one event name in order of arrival. Being a copy, the result doesn't
  // change if further events come in.
  std::vector<Json> events(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& [e, p] : events_)
      if (e == name) out.push_back(p);
    return out;
  }

  testing::TempHome home_;
  // Built from `home_`, so it must stay declared after it: members are initialised in order of
  // declaration.
  fs::path dir_ = home_.root() / "job";
  testing::AppWith app_{register_photo_commands};
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

TEST_F(PhotoScan, WhatTheWalkTakesAndInWhichOrder) {
  const std::string cine = quenwick_rawdecode::testing::cfa_dng();
  // A CinemaDNG frame: a TIFF whose first directory carries FrameRate (51044).
  const std::string frame = std::string("II\x2A\x00\x08\x00\x00\x00\x01\x00", 10) + std::string("\x64\xC7\x03\x00\x01\x00\x00\x00\x18\x00\x00\x00", 12) +
                            std::string(4, '\0');
  for (const char* f : {"IMG_0001.CR3", "img_0002.cr3", "IMG_10.JPG", "IMG_9.JPG", "IMG_0001.CR3.tmp", "notes.txt",
                        ".hidden.CR3", "._IMG_0001.CR3", ".trash/IMG_5.CR3", "Proxy/IMG_6.JPG", "PROXIES/IMG_7.JPG",
                        "Proxy Media/IMG_8.JPG", "Quenwick previews/p.jpg", "Quenwick exports/e.jpg", "tagged/t.jpg",
                        "tagged/quenwick-keywords.json", "sub/A.heic", "sub/deeper/B.EIP", "B/z.tif"})
    file(f);
  // Both folders hold files with a DNG extension, yet stills/ is expected in the list and clip/ is
  // not, so the name alone can't settle what a DNG is.
  file("stills/D1.DNG", cine);
  file("stills/D2.DNG", cine);
  file("clip/F_0001.dng", frame);
  file("clip/F_0002.dng", frame);
  file("arri/A_0001.ari");
  // Names sort by their bytes, files and folders together: capitals come before small letters, so
  // B/ and IMG_ precede img_, and IMG_10 precedes IMG_9 because '1' is below '9'. The .ari file is
  // missing because its extension isn't in STILL_EXTENSIONS.
  EXPECT_EQ(collected({dir_}),
            (std::vector<std::string>{"B/z.tif", "IMG_0001.CR3", "IMG_10.JPG", "IMG_9.JPG", "img_0002.cr3",
                                      "stills/D1.DNG", "stills/D2.DNG", "sub/A.heic", "sub/deeper/B.EIP"}));

  // A given file is taken itself; a given folder that is hidden or a work folder gives nothing;
  // a folder given twice counts twice.
  EXPECT_EQ(collected({dir_ / "IMG_9.JPG", dir_ / ".trash", dir_ / "Quenwick previews", dir_ / "sub", dir_ / "sub"}),
            (std::vector<std::string>{"IMG_9.JPG", "sub/A.heic", "sub/deeper/B.EIP", "sub/A.heic", "sub/deeper/B.EIP"}));
}

TEST_F(PhotoScan, ThirtyOneLevelsDownIsFoundThirtyTwoIsNot) {
  fs::path deep = dir_;
  for (int i = 1; i <= 32; ++i) {
    deep /= "d" + std::to_string(i);
    // L31.JPG lies in d31 and L32.JPG in d32, one level apart on either side of the limit. file()
    // puts `dir_` in front again, hence the relative path.
    if (i == 31 || i == 32) file((deep / ("L" + std::to_string(i) + ".JPG")).lexically_relative(dir_).string());
  }
  auto found = collected({dir_});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ends_with("/d31/L31.JPG")) << found[0];
}

// "up" and "loop" each lead to a folder the walk is already inside, and add nothing. "there" leads
// to a sibling, so E.JPG is listed twice, once through the link and once in its own folder: having
// been seen elsewhere is no reason to skip a folder.
TEST_F(PhotoScan, SymbolicLinksAreFollowedButLoopsEnd) {
  file("a/A.JPG");
  file("a/b/B.JPG");
  file("elsewhere/E.JPG");
  fs::create_directory_symlink(dir_, dir_ / "a" / "up");          // back to the given folder
  fs::create_directory_symlink(dir_ / "a", dir_ / "a" / "b" / "loop");  // back to a parent
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "a" / "there");
  EXPECT_EQ(collected({dir_}),
            (std::vector<std::string>{"a/A.JPG", "a/b/B.JPG", "a/there/E.JPG", "elsewhere/E.JPG"}));
}

TEST_F(PhotoScan, EmptyFilesAreLeftOutWithAMessage) {
  file("IMG_0003.NEF", "");
  file("IMG_0004.NEF", "raw");
  std::vector<fs::path> list{dir_ / "IMG_0003.NEF", dir_ / "IMG_0004.NEF", dir_ / "gone.NEF"};
  // Edits the list in place. Only a file known to hold zero bytes goes; gone.NEF doesn't exist, so
  // it has no size to judge by, and it stays without a message.
  drop_empty(app_, list);
  EXPECT_EQ(list, (std::vector<fs::path>{dir_ / "IMG_0004.NEF", dir_ / "gone.NEF"}));
  auto skipped = events("scan-skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], (dir_ / "IMG_0003.NEF").string() + " is empty (0 bytes), so it was left out.");
}

TEST_F(PhotoScan, ProgressOverEightyFiveFiles) {
  fs::create_directories(dir_ / "all");
  // One real JPEG is written and then copied 84 times, which makes IMG_0000 to IMG_0084, 85 stills
  // that ExifTool can read.
  ASSERT_TRUE(testing::write_jpeg(dir_ / "all" / "IMG_0000.JPG"));
  for (int i = 1; i < 85; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    fs::copy_file(dir_ / "all" / "IMG_0000.JPG", dir_ / "all" / name);
  }
  // The 86th still by name. It has to be dropped before the total is taken, or the progress below
  // would say 86.
  file("all/IMG_0003.NEF", "");

  auto r = testing::call(app_, "scan_raws", Json{{"folders", {(dir_ / "all").string()}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 85u);
  EXPECT_EQ((*r)[0]["fileName"], "IMG_0000.JPG");
  EXPECT_EQ((*r)[84]["fileName"], "IMG_0084.JPG");
  // With no sidecar the key itself is absent, not null; PhotoInfo's Codec erases it.
  EXPECT_FALSE((*r)[0].contains("sidecar"));
  std::vector<std::string> progress;
  for (const auto& e : events("scan-progress")) progress.push_back(quenwick_json::compact(e));
  // One event before any work, one after each 40 files, and one for the last 5. The compact text
  // is compared, so the order of the keys counts too.
  EXPECT_EQ(progress, (std::vector<std::string>{R"({"stage":"photos","done":0,"total":85})",
                                                R"({"stage":"photos","done":40,"total":85})",
                                                R"({"stage":"photos","done":80,"total":85})",
                                                R"({"stage":"photos","done":85,"total":85})"}));
  EXPECT_EQ(events("scan-skipped").size(), 1u);
}

// Names that ExifTool can't be given (a line break) or that the page can't hold (not UTF-8), and a
// still's name on a pipe or on a link to nothing, are each left out with a note that shows them;
// the rest is scanned.
TEST_F(PhotoScan, OddNamesAndPipesAreLeftOutWithANoteAndTheRestIsScanned) {
  fs::create_directories(dir_ / "odd");
  ASSERT_TRUE(testing::write_jpeg(dir_ / "odd" / "good.JPG"));
  file("odd/line\nbreak.JPG");
  file("odd/caf\xE9.JPG");
  // The file inside has a good name, but its path runs through the bad folder; the single note for
  // the folder covers it.
  file("odd/bad\xFF/inside.JPG");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir_ / "odd" / "pipe.JPG").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "gone.JPG", dir_ / "odd" / "nowhere.JPG");

  auto r = testing::call(app_, "scan_raws", Json{{"folders", {(dir_ / "odd").string()}}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u) << *r;
  EXPECT_EQ((*r)[0]["fileName"], "good.JPG");
  const std::string odd = (dir_ / "odd").string();
  // The notes come in byte order of the names. Bad bytes and the line break appear as visible
  // escapes, a backslash followed by xFF or n, so that each note is itself plain text on one line.
  EXPECT_EQ(events("scan-skipped"),
            (std::vector<Json>{"The folder " + odd + "/bad\\xFF has a name that isn't UTF-8 text, so it was left out with everything in it.",
                               odd + "/caf\\xE9.JPG has a name that isn't UTF-8 text, so it was left out.",
                               odd + "/line\\nbreak.JPG has a line break in its name, so it was left out.",
                               odd + "/nowhere.JPG is a link to a file that isn't there, so it was left out.",
                               odd + "/pipe.JPG isn't a file (it is a pipe, a socket or a device), so it was left out."}));
  // The total counts only good.JPG, so names that were left out don't keep the progress from
  // reaching its end.
  EXPECT_EQ(quenwick_json::compact(events("scan-progress").back()), R"({"stage":"photos","done":1,"total":1})");
}

// A mixed folder of more stills than one batch holds: JPEGs with and without capture times,
// DNGs and RAW stand-ins with XMP sidecars, a broken EIP package and an unfinished IIQ (each
// with its note). Read by four processes, one process, and one ExifTool run over every file, it
// gives the same records; the first two also the same events in the same order.
TEST_F(PhotoScan, ParallelScanGivesWhatOneProcessAndOneRunGive) {
  namespace rt = quenwick_rawdecode::testing;
  const fs::path mixed = dir_ / "mixed";
  fs::create_directories(mixed);
  ASSERT_TRUE(testing::write_jpeg(mixed / "J000.JPG"));
  // Tagged before it is copied, so all 70 JPEGs share the camera, position and keyword. Without
  // -overwrite_original ExifTool would leave a "_original" backup beside the file, which is what
  // `has_backup` reports.
  auto tagged = run_et({"-q", "-overwrite_original", "-Make=Canon", "-Model=EOS R5", "-SerialNumber=042",
                        "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-GPSLongitude=0.1", "-GPSLongitudeRef=W",
                        "-XMP-dc:Subject=lion", (mixed / "J000.JPG").string()});
  ASSERT_TRUE(tagged && tagged->ok);
  // One ExifTool run tags them all, one command per file.
  std::vector<std::string> args;
  for (int i = 1; i < 70; ++i) {
    const fs::path jpeg = mixed / fmt::format("J{:03}.JPG", i);
    fs::copy_file(mixed / "J000.JPG", jpeg);
    if (i % 3 == 0) continue;  // no capture time
    // The day runs from 01 to 07, so many files share a capture time: J001 and J008 both get
    // 2024:05:02. Such ties must still come out in the same order from every scan.
    args.insert(args.end(), {"-overwrite_original", fmt::format("-DateTimeOriginal=2024:05:{:02} 10:00:00", 1 + i % 7),
                             jpeg.string(), "-execute"});
  }
  for (int i = 0; i < 20; ++i) {
    const char* ext = i % 2 ? "ARW" : "DNG";
    write_file(mixed / fmt::format("R{:03}.{}", i, ext), rt::cfa_dng());
    // R000, R004, R008, R012 and R016 get no sidecar; the other 15 do, each with its own keyword.
    if (i % 4 == 0) continue;
    // With -o and no source file, ExifTool creates the XMP file from the tags given here.
    args.insert(args.end(), {"-o", et_path((mixed / fmt::format("R{:03}.xmp", i)).string()),
                             fmt::format("-XMP-dc:Subject=side {}", i), "-XMP-exif:GPSLatitude=10",
                             "-XMP-exif:GPSLongitude=20", "-execute"});
  }
  ASSERT_TRUE(run_et(args));
  write_file(mixed / "broken.EIP", "not a package\n");
  write_file(mixed / "P0001.IIQ", rt::iiq(rt::iiq_entries("IQ123456", 1714998896), true));

  auto scan = [&](unsigned processes) {
    {
      // Events of the run before must not mix with those of this one, since the two lists are
      // compared whole.
      std::lock_guard lock(mu_);
      events_.clear();
    }
    auto r = scan_stills(app_, {mixed.string()}, true, ScanOptions{processes, false});
    EXPECT_TRUE(r) << r.error();
    // Taken only once the scan has returned. The sink needs the same mutex for every event, so
    // holding it during the scan would block it.
    std::lock_guard lock(mu_);
    return std::pair{r.value_or(std::vector<PhotoInfo>{}), events_};
  };
  const auto [one, one_events] = scan(1);
  const auto [four, four_events] = scan(4);
  // 70 JPEGs, 20 RAWs, the EIP and the IIQ; the XMP files are not stills.
  ASSERT_EQ(one.size(), 92u);
  EXPECT_EQ(four, one);
  EXPECT_EQ(four_events, one_events);
  EXPECT_EQ(one_events.size(), 2u + 4u);  // the two notes, progress at 0, 40, 80 and 92

  std::vector<std::string> paths;
  for (const auto& p : one) paths.push_back(p.path);
  std::sort(paths.begin(), paths.end());
  auto single = read_photo_batch(app_, paths, true);
  ASSERT_TRUE(single) << single.error();
  // Takes its list by value, so sorting doesn't disturb the scan's own order. Both sides are
  // sorted because only the records are compared with the single run, not their order.
  auto by_path = [](std::vector<PhotoInfo> v) {
    std::sort(v.begin(), v.end(), [](const PhotoInfo& a, const PhotoInfo& b) { return a.path < b.path; });
    return v;
  };
  EXPECT_EQ(by_path(four), by_path(*single));
  EXPECT_EQ(by_path(four)[0].sidecar, std::nullopt);
  // By path, J000 to J069 take places 0 to 69, P0001.IIQ is 70, R000 is 71 and R001 is 72;
  // broken.EIP comes last, as small letters follow capitals.
  EXPECT_EQ(by_path(four)[72].sidecar, (mixed / "R001.xmp").string());
  EXPECT_EQ(by_path(four)[72].keywords, std::vector<std::string>{"side 1"});
}

TEST_F(PhotoScan, NoFoldersAndBadFolders) {
  auto none = testing::call(app_, "scan_raws", Json{{"folders", Json::array()}, {"sidecars", true}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, Json::array());
  // An empty scan still announces itself once, with 0 of 0.
  ASSERT_EQ(events("scan-progress").size(), 1u);
  EXPECT_EQ(quenwick_json::compact(events("scan-progress")[0]), R"({"stage":"photos","done":0,"total":0})");

  auto bad = testing::call(app_, "scan_raws", Json{{"folders", {dir_.string(), "relative/folder"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: relative/folder");
  // Still the one event from the first call: the relative path is refused before any progress is
  // announced, although a good folder stands ahead of it.
  EXPECT_EQ(events("scan-progress").size(), 1u);
}

}  // namespace
}  // namespace quenwick_lib
