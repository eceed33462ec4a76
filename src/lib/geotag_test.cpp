/*
 * Tests geotagging at three levels: the text helpers alone, the geotag command called through the
 * app, and geotag itself with either the real ExifTool or a shell script in its place. Tests that
 * need files make their pictures and tracks under a temporary home. Expected positions come from
 * straight-line interpolation between two track points, so capture times, offsets and track times
 * have to be changed together.
 */
#include "lib/geotag.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/metadata_write_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using testing::read_tags;

TEST(Geotag, OffsetTexts) {
  // Hours don't roll over into days, as the 25-hour case shows. INT64_MIN is the one offset whose
  // size doesn't fit int64_t: 9223372036854775808 seconds are 2562047788015215 hours, 30 minutes
  // and 8 seconds.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "+0:00:00"}, {3700, "+1:01:40"}, {-90, "-0:01:30"}, {25 * 3600 + 61, "+25:01:01"}, {-3600, "-1:00:00"},
      {59, "+0:00:59"}, {INT64_MIN, "-2562047788015215:30:08"}};
  for (auto [offset, text] : cases) EXPECT_EQ(geosync_text(offset), text) << offset;
}

TEST(Geotag, BaseArgumentsNameEachTrackLiterally) {
  // The first track holds only a percent sign and passes untouched. The second holds "*" and "?",
  // so its brackets, braces, backslash and tilde are escaped along with them.
  GeotagRequest r{{"/p/50%.jpg"}, {"/t/a%b.gpx", "/t/[c]*?{d}\\~.gpx"}, -3600, 1800};
  std::vector<std::string> expected{"-geotag", "/t/a%b.gpx", "-geotag", "/t/\\[c\\]\\*\\?\\{d\\}\\\\\\~.gpx",
                                    "-geotime<${DateTimeOriginal;s/(Z|[-+]\\d\\d:?\\d\\d)$//}+00:00", "-geosync=-1:00:00",
                                    "-api", "GeoMaxIntSecs=1800", "-api", "GeoMaxExtSecs=1800"};
  EXPECT_EQ(geotag_base_args(r), expected);
  // A backslash doubled by mistake in both the code and the expected text would still compare
  // equal; the length catches it, with each \d counting as two characters.
  EXPECT_EQ(expected[4].size(), 58u);
}

TEST(Geotag, ErrorLinesNameTheirFiles) {
  // The warning, the relative path and the indented line must be left out. The file named twice
  // stays twice, and neither the carriage return nor the blanks before the dash may end up in a
  // path or message.
  auto problems = errors_by_file(
      "Warning: No writable tags set from /a/c.jpg\n"
      "Error: File not found - /a/x.jpg\r\n"
      "Error: Not a valid JPG - relative/y.jpg\n"
      " Error: indented - /a/z.jpg\n"
      "Error: Bad format   - /a/x.jpg\n");
  std::vector<FileProblem> expected{{"/a/x.jpg", "Error: File not found"}, {"/a/x.jpg", "Error: Bad format"}};
  EXPECT_EQ(problems, expected);
}

TEST(Geotag, EmbeddedGpsGroups) {
  // Doc10 stays ahead of Doc2, which shows key order and not number order. 4294967295 is the
  // largest number that fits; one more is dropped.
  auto groups = embedded_gps_groups({"Doc1:GPSLatitude", "Doc1:GPSLongitude", "Doc10:GPSLatitude", "Doc2:GPSLatitude",
                                     "Main:GPSLatitude", "Doc:GPSLatitude", "Doc-1:GPSLatitude", "Doc007:GPSLatitude",
                                     "Doc+3:GPSLatitude", "Doc++3:GPSLatitude", "Doc 4:GPSLatitude", "Doc5:GPSLatitude:x",
                                     "Doc4294967296:GPSLatitude", "Doc4294967295:GPSLatitude", "Doc6:gpslatitude"});
  std::vector<GpsGroup> expected{{1, "Doc1"}, {10, "Doc10"}, {2, "Doc2"}, {7, "Doc007"}, {3, "Doc+3"}, {4294967295u, "Doc4294967295"}};
  EXPECT_EQ(groups, expected);
}

// Two pictures and a sidecar placed from a track an hour behind the camera's clock; a third
// picture falls outside the allowed gap.
TEST(Geotag, PicturesAndSidecarsFromATrack) {
  testing::TempHome home;
  fs::path dir = home.root() / "job 100%";
  fs::create_directories(dir);
  // The awkward names are part of the test: "*" and "%" in the track's name, a blank and "%" in
  // the folder's, and a sidecar ending in capitals that must still count as one.
  fs::path a = dir / "a.jpg", b = dir / "b.jpg", far = dir / "far.jpg", side = dir / "side.XMP", track = dir / "day*%1.gpx";
  ASSERT_TRUE(testing::write_tagged_jpeg(a, {"-DateTimeOriginal=2024:05:06 12:00:00"}));
  ASSERT_TRUE(testing::write_tagged_jpeg(b, {"-DateTimeOriginal=2024:05:06 12:10:00+02:00"}));  // zone ignored
  ASSERT_TRUE(testing::write_tagged_jpeg(far, {"-DateTimeOriginal=2024:05:06 18:00:00"}));
  // ExifTool makes the sidecar as a new file. It gets the same capture time as a.jpg and so must
  // land on the same position.
  auto made = run_et({"-o", side.string(), "-XMP-exif:DateTimeOriginal=2024:05:06 12:00:00", a.string()});
  ASSERT_TRUE(made && made->ok && fs::exists(side));
  std::ofstream(track) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="51.5" lon="-0.1"><time>2024-05-06T10:55:00Z</time></trkpt>
<trkpt lat="51.6" lon="-0.2"><time>2024-05-06T11:15:00Z</time></trkpt>
</trkseg></trk></gpx>
)";
  // A track that the pattern "day*%1.gpx" would also match, and that covers the far picture.
  std::ofstream(dir / "dayX%1.gpx") << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="10" lon="10"><time>2024-05-06T16:55:00Z</time></trkpt>
<trkpt lat="11" lon="11"><time>2024-05-06T17:15:00Z</time></trkpt>
</trkseg></trk></gpx>
)";

  testing::AppWith app{register_metadata_write_commands};
  auto r = testing::call(app, "geotag",
                         Json{{"files", {a.string(), side.string(), b.string(), far.string()}},
                              {"gpx", {track.string()}},
                              {"offsetSeconds", -3600},
                              {"maxGapSeconds", 1800}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true) << *r;
  // The two placed pictures and the sidecar, added up over two runs. The far picture counts
  // neither here nor among the failures.
  EXPECT_EQ((*r)["updated"], 3) << *r;
  EXPECT_EQ((*r)["failed"], Json::array()) << *r;

  // A missing coordinate reads as 0.0, which is far enough from every expected value to fail the
  // comparison.
  auto near = [](const Json& tags, double lat, double lon) {
    return tags.is_object() && std::abs(tags.value("GPSLatitude", 0.0) - lat) < 1e-6 &&
           std::abs(tags.value("GPSLongitude", 0.0) - lon) < 1e-6;
  };
  // The offset turns 12:00 into 11:00, which is 5 of the 20 minutes between the track points: 51.5
  // + 0.1 * 5 / 20 = 51.525. Picture b, at 11:10, is 15 minutes along and gets 51.575. Had its
  // +02:00 counted, it would have fallen before the track.
  EXPECT_TRUE(near(read_tags(a, {"-n", "-GPSLatitude", "-GPSLongitude"}), 51.525, -0.125));
  EXPECT_TRUE(near(read_tags(b, {"-n", "-GPSLatitude", "-GPSLongitude"}), 51.575, -0.175));
  EXPECT_TRUE(near(read_tags(side, {"-n", "-GPSLatitude", "-GPSLongitude"}), 51.525, -0.125));
  // 18:00 becomes 17:00, hours after the last point at 11:15 and beyond the 1800 seconds allowed.
  // A position here would mean that the second track was read as well.
  EXPECT_FALSE(read_tags(far, {"-n", "-GPSLatitude"}).contains("GPSLatitude"));
  EXPECT_TRUE(fs::exists(dir / "a.jpg_original"));
  EXPECT_FALSE(fs::exists(dir / "side.XMP_original"));
}

// The paths needn't exist, since each case has to be turned away for its arguments alone. The
// first four fail on what the paths are or on a missing track, the last two while the numbers are
// parsed: the gap must not be negative and the offset must be whole.
TEST(Geotag, ChecksBeforeAnythingRuns) {
  testing::AppWith app{register_metadata_write_commands};
  struct Case {
    Json args;
    const char* error;
  } cases[] = {
      {Json{{"files", {"/p/a.jpg", "rel.jpg"}}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 0}, {"maxGapSeconds", 0}},
       "Not a full file path: rel.jpg"},
      {Json{{"files", {"/p/a.jpg"}}, {"gpx", {"t.gpx"}}, {"offsetSeconds", 0}, {"maxGapSeconds", 0}},
       "Not a full file path: t.gpx"},
      {Json{{"files", {"/p/a.jpg", "/p/B.EIP"}}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 0}, {"maxGapSeconds", 0}},
       "/p/B.EIP is a Capture One EIP package, which Quenwick never writes into. Its metadata goes to the .xmp beside it."},
      {Json{{"files", Json::array()}, {"gpx", Json::array()}, {"offsetSeconds", 0}, {"maxGapSeconds", 0}},
       "There's no GPS track to place these files from."},
      {Json{{"files", Json::array()}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 0}, {"maxGapSeconds", -1}},
       "invalid args `maxGapSeconds` for command `geotag`: invalid value: integer `-1`, expected u32"},
      {Json{{"files", Json::array()}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 1.5}, {"maxGapSeconds", 0}},
       "invalid args `offsetSeconds` for command `geotag`: invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = testing::call(app, "geotag", c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // No files but a track is a success: nothing is run, and the empty result still carries all its
  // fields.
  auto none = testing::call(app, "geotag", Json{{"files", Json::array()}, {"gpx", {"/t.gpx"}}, {"offsetSeconds", 0}, {"maxGapSeconds", 0}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(quenwick_json::compact(*none), R"({"ok":true,"updated":0,"stdout":"","stderr":"","failed":[]})");
}

// A track that is a pipe would keep ExifTool (and the thread that waits for it) waiting for a
// writer for ever: it is refused before ExifTool starts. Should the call not answer, the test
// opens the pipe's other end itself, so that it ends either way.
TEST(Geotag, APipeForATrackIsRefusedBeforeExifToolOpensIt) {
  testing::TempHome home;
  fs::path pic = home.root() / "a.jpg", pipe = home.root() / "day.gpx";
  ASSERT_TRUE(testing::write_tagged_jpeg(pic, {"-DateTimeOriginal=2024:05:06 12:00:00"}));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  testing::AppWith app{register_metadata_write_commands};
  // The reply arrives through a callback. Passing it on by a promise lets the test wait with a
  // time limit, which a plain call that returns the result wouldn't allow.
  std::promise<CommandResult> answered;
  auto answer = answered.get_future();
  handle_call(app, Call{"geotag",
                        Json{{"files", {pic.string()}}, {"gpx", {pipe.string()}}, {"offsetSeconds", 0}, {"maxGapSeconds", 60}},
                        "main", Reply([&](CommandResult r) { answered.set_value(std::move(r)); })});
  // On Linux, opening a pipe for both reading and writing doesn't wait for a partner, so this way
  // out can't hang itself.
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::close(::open(pipe.c_str(), O_RDWR));  // the reader sees the end of the pipe
    FAIL() << "geotag waited on the pipe";
  }
  auto r = answer.get();
  ASSERT_FALSE(r) << *r;
  EXPECT_EQ(r.error(), pipe.string() + " is a pipe, a socket or a device, not a file; Quenwick doesn't hand it to ExifTool.");
}

// Files named in error lines don't fail the run, unless a tag was refused or ExifTool was
// killed before it finished: the files it never reached are not "outside the track".
TEST(Geotag, FileErrorsCountAsFilesUnlessTheRunBrokeOff) {
  testing::TempHome home;
  // Makes an executable script that ignores its arguments and wraps it as the run function geotag
  // takes. The script's path is captured by value because the returned function outlives this
  // call.
  auto fake = [&](const std::string& name, const std::string& body) {
    fs::path script = home.root() / name;
    // The stream is a temporary and closes at the end of the statement; Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all);
    return EtRun([script](const std::vector<std::string>& args) { return run_et_with({script, {}}, args); });
  };
  // One file of each kind, so the script runs twice and the results are merged. Both runs name the
  // same picture, which is why the checks below ask for at least one failure and look at the
  // first.
  GeotagRequest request{{"/p/a.jpg", "/p/b.xmp"}, {"/t.gpx"}, 0, 60};
  const std::string error_line = "echo 'Error: Not a valid JPG - /p/a.jpg' >&2\n";
  // All three scripts name a file and end badly. Only the first is raised to ok; the refused tag
  // and the kill signal each prevent that in the others.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {error_line + "exit 1\n", true},
      {error_line + "echo \"Warning: Tag 'x' is not defined\" >&2\nexit 1\n", false},
      {error_line + "kill -9 $$\n", false},
  };
  for (const auto& c : cases) {
    auto r = geotag(request, fake("exiftool", c.body));
    // Even a killed run comes back as a value: its trouble shows in ok and failed, not as an error
    // of the call.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->ok, c.ok) << c.body;
    ASSERT_GE(r->failed.size(), 1u) << c.body;
    EXPECT_EQ(r->failed[0], (FileProblem{"/p/a.jpg", "Error: Not a valid JPG"}));
  }
}

}  // namespace
}  // namespace quenwick_lib

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// Sixty pictures, two of them beyond the track's reach, one named twice, placed by two
// processes and by one: the same count, no failures, the same positions and backups.
TEST(Geotag, ManyPicturesSpreadOverProcessesArePlacedAsByOne) {
  testing::TempHome home;
  // Builds the same set of pictures in a folder of its own, so that the two calls share no file,
  // and returns the merged result of placing them.
  auto place = [&](const fs::path& dir, unsigned processes) {
    fs::create_directories(dir);
    EXPECT_TRUE(testing::write_tagged_jpeg(dir / "p00.jpg", {"-DateTimeOriginal=2024:05:06 12:00:00"}));
    std::vector<std::string> files;
    std::vector<std::string> dates;
    for (int i = 0; i < 60; ++i) {
      fs::path p = dir / ("p" + std::to_string(100 + i) + ".jpg");
      fs::copy_file(dir / "p00.jpg", p);
      files.push_back(p.string());
      // The first 58 pictures are half a minute apart: i = 5 gives 12:12:30, and i = 57 gives
      // 12:38:30, still before the track's end at 12:40. The other two, at 14:00, are 80 minutes
      // past it, more than the 1800 seconds allowed. Without -overwrite_original, setting the
      // dates would already leave backups and spoil the last check.
      dates.insert(dates.end(), {"-overwrite_original", i < 58 ? fmt::format("-DateTimeOriginal=2024:05:06 12:{}:{:02}", 10 + i / 2, i % 2 * 30) : "-DateTimeOriginal=2024:05:06 14:00:00",
                                 p.string(), "-execute"});
    }
    // All dates are set in one ExifTool call, where each "-execute" ends the command for one file.
    EXPECT_TRUE(run_et(dates));
    // Names p104.jpg a second time. Both mentions have to go to the same process, or two would
    // write one file at once.
    files.push_back(files[4]);
    fs::path track = dir / "day.gpx";
    std::ofstream(track) << R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1"><trk><trkseg>
<trkpt lat="51.5" lon="-0.1"><time>2024-05-06T12:10:00Z</time></trkpt>
<trkpt lat="51.6" lon="-0.2"><time>2024-05-06T12:40:00Z</time></trkpt>
</trkseg></trk></gpx>
)";
    auto r = geotag(GeotagRequest{files, {track.string()}, 0, 1800}, run_et, processes);
    EXPECT_TRUE(r) << r.error();
    // A failed call gives an empty result, so the comparisons below still run and report it.
    return r.value_or(RunResult{});
  };
  const fs::path one_dir = home.root() / "one", two_dir = home.root() / "two";
  const RunResult one = place(one_dir, 1), two = place(two_dir, 2);
  EXPECT_TRUE(two.ok) << two.stderr_;
  EXPECT_EQ(one.updated, 59u);  // 58 on the track, one of them named twice; two beyond it
  EXPECT_EQ(two.updated, one.updated);
  EXPECT_EQ(two.failed, one.failed);
  for (int i = 0; i < 60; ++i) {
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    // A picture without a position reads as null on both sides, so the two beyond the track are
    // compared as well.
    EXPECT_EQ(testing::read_tags(two_dir / name, {"-n", "-GPSLatitude"}).value("GPSLatitude", Json()),
              testing::read_tags(one_dir / name, {"-n", "-GPSLatitude"}).value("GPSLatitude", Json()))
        << name;
    // ExifTool makes a backup only when it writes, so backups must exist for exactly the pictures
    // that were placed.
    EXPECT_EQ(fs::exists(two_dir / (name + "_original")), i < 58) << name;
  }
}

}  // namespace
}  // namespace quenwick_lib
