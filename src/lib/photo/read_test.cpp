// Reading stills: the record of ExifTool's answer, and real reads of JPEGs tagged by
// ExifTool, DNGs from the tests' TIFF writer (also under RAW names), sidecars made with
// ExifTool's "-o", an unfinished IIQ built byte by byte and an EIP package around one.
#include "lib/photo/read.hpp"

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "lib/desktop_testing.hpp"
#include "lib/exiftool.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"
#include "platform/process.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"
#include "zip_writer.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
namespace rt = quenwick_rawdecode::testing;
using quenwick_base::testing::write_file;

// The events an App sends, kept for the test.
class EventLog {
 public:
  // The sink keeps `this`, so the log must stay where it is for as long as the app may send
  // events.
  explicit EventLog(App& app) {
    app.set_event_sink([this](const std::string& event, const Json& payload, const std::string&) {
      std::lock_guard lock(mu_);
      events_.emplace_back(event, payload);
    });
  }
  // Gives the payloads of one event in the order they arrived: text payloads as they are, all
  // others as compact JSON.
  std::vector<std::string> texts(const std::string& event) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [e, p] : events_)
      if (e == event) out.push_back(p.is_string() ? p.get<std::string>() : quenwick_json::compact(p));
    return out;
  }

 private:
  // Held both while the sink adds an event and while a test reads them, so events may come from
  // another thread.
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Without "-overwrite_original" among `args`, ExifTool leaves an "_original" backup beside the
// file, which shows up as `has_backup`. A failed ASSERT leaves only this helper, not the calling
// test.
void tag(const fs::path& file, std::vector<std::string> args) {
  args.push_back(file.string());
  auto r = run_et(args);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->ok) << r->stderr_;
}

// A sidecar made from nothing with ExifTool's "-o".
void sidecar(const fs::path& xmp, std::vector<std::string> args) {
  // No source file is named, so the tags in `args` are all the new sidecar holds. Success is
  // judged by the file being there and not by the run's `ok`.
  args.insert(args.begin(), {"-o", et_path(xmp.string())});
  auto r = run_et(args);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(fs::exists(xmp)) << r->stderr_;
}

// Works on hand-made JSON alone; the pictures named in it need not exist, as `photo_record` only
// looks on disk for a backup.
TEST(PhotoRecord, FromExifToolsAnswer) {
  struct Case {
    const char* name;
    Json element;
    std::function<void(const PhotoInfo&)> check;
  };
  const Case cases[] = {
      {"serial as a number, one Subject text, zone Z",
       {{"SourceFile", "/c/IMG_1.JPG"}, {"SerialNumber", 1234567}, {"Subject", "lion"}, {"OffsetTimeOriginal", "Z"}},
       [](const PhotoInfo& p) {
         EXPECT_EQ(p.file_name, "IMG_1.JPG");
         // ExifTool prints an all-digit serial as a JSON number, and the record must still hold it
         // as text.
         EXPECT_EQ(p.serial, "1234567");
         // A single keyword comes as plain text instead of a list and has to end up as a list of
         // one.
         EXPECT_EQ(p.keywords, std::vector<std::string>{"lion"});
         EXPECT_EQ(p.tz_offset, "+00:00");
         EXPECT_FALSE(p.captured);
       }},
      {"Subject list, zone +05:30, latitude 0",
       {{"SourceFile", "/c/b.jpg"}, {"Subject", {"a", "", 2024}}, {"OffsetTimeOriginal", "+05:30"}, {"GPSLatitude", 0},
        {"GPSLongitude", -0.5}, {"DateTimeOriginal", "2024:01:01 00:00:00"}},
       [](const PhotoInfo& p) {
         // The empty entry is dropped and the number becomes text, so "a", "", 2024 leaves "a" and
         // "2024".
         EXPECT_EQ(p.keywords, (std::vector<std::string>{"a", "2024"}));
         EXPECT_EQ(p.tz_offset, "+05:30");
         // Latitude 0 is the equator, not a missing value.
         EXPECT_EQ(p.lat, 0.0);
         EXPECT_EQ(p.lon, -0.5);
         EXPECT_EQ(p.captured, "2024:01:01 00:00:00");
       }},
      {"zone 05:30, latitude as text, empty capture time",
       {{"SourceFile", "/c/c.jpg"}, {"OffsetTimeOriginal", "05:30"}, {"GPSLatitude", "51.5"}, {"GPSLongitude", 1},
        {"DateTimeOriginal", ""}},
       [](const PhotoInfo& p) {
         // Without a sign the zone is ambiguous, so no offset is taken from it.
         EXPECT_FALSE(p.tz_offset);
         // Latitude and longitude are read apart from each other here: the text is refused while
         // the number beside it is kept. Only the sidecar overlay insists on a pair.
         EXPECT_FALSE(p.lat);
         EXPECT_EQ(p.lon, 1.0);
         EXPECT_FALSE(p.captured);
         EXPECT_TRUE(p.keywords.empty());
       }},
      {"placeholder captions", {{"SourceFile", "/c/d.jpg"}, {"Description", "SONY DSC"}},
       [](const PhotoInfo& p) { EXPECT_FALSE(p.caption); }},
      {"the camera's own name as caption",
       {{"SourceFile", "/c/e.jpg"}, {"Make", "Canon"}, {"Model", "Canon EOS R5"}, {"Description", "Canon EOS R5"}},
       [](const PhotoInfo& p) { EXPECT_FALSE(p.caption); }},
      {"a real caption, trimmed", {{"SourceFile", "/c/f.jpg"}, {"Description", "  Lions at dawn "}},
       [](const PhotoInfo& p) { EXPECT_EQ(p.caption, "Lions at dawn"); }},
  };
  for (const auto& c : cases) {
    auto p = photo_record(c.element);
    ASSERT_TRUE(p) << c.name;
    SCOPED_TRACE(c.name);
    c.check(*p);
  }
  // The companion is known by its file name alone, before any tag is looked at.
  EXPECT_FALSE(photo_record(Json{{"SourceFile", "/c/._IMG_1.JPG"}}));
}

// The members are built in the order they are declared, and that order is needed: `dir_` lies
// under the root of `home_`, and `events_` hooks into `app_`.
class PhotoRead : public ::testing::Test {
 protected:
  testing::TempHome home_;
  fs::path dir_ = home_.root() / "card";
  testing::AppWith app_{register_photo_commands};
  EventLog events_{app_};

  void SetUp() override { fs::create_directories(dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
};

// Goes through the command and compares the whole JSON text, so key names, key order and the
// absence of unset fields are checked along with the values.
TEST_F(PhotoRead, EveryFieldOfATaggedJpeg) {
  ASSERT_TRUE(testing::write_jpeg(dir_ / "IMG_0001.JPG"));
  // The references give the signs: 0.125 with W is read back as -0.125, and 51.5 with N stays
  // positive. This write makes a backup, hence "hasBackup":true below.
  tag(dir_ / "IMG_0001.JPG", {"-Make=Canon", "-Model=Canon EOS R5", "-SerialNumber=1234567",
                              "-DateTimeOriginal=2024:05:06 10:11:12", "-OffsetTimeOriginal=+05:30", "-GPSLatitude=51.5",
                              "-GPSLatitudeRef=N", "-GPSLongitude=0.125", "-GPSLongitudeRef=W", "-XMP-dc:Subject=lion",
                              "-XMP-dc:Subject=dawn", "-XMP-dc:Description=Lions at dawn"});
  auto r = testing::call(app_, "read_photo", Json{{"path", at("IMG_0001.JPG")}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(quenwick_json::compact(*r),
            R"({"path":")" + at("IMG_0001.JPG") +
                R"(","fileName":"IMG_0001.JPG","make":"Canon","model":"Canon EOS R5","serial":"1234567",)"
                R"("captured":"2024:05:06 10:11:12","tzOffset":"+05:30","lat":51.5,"lon":-0.125,)"
                R"("keywords":["lion","dawn"],"caption":"Lions at dawn","hasBackup":true})");
}

TEST_F(PhotoRead, CompanionsMissingFilesAndBadPaths) {
  // A proper JPEG under a companion's name, so the null answer can only come from the name.
  ASSERT_TRUE(testing::write_jpeg(dir_ / "._IMG_0001.JPG"));
  auto companion = testing::call(app_, "read_photo", Json{{"path", at("._IMG_0001.JPG")}});
  ASSERT_TRUE(companion) << companion.error();
  EXPECT_TRUE(companion->is_null());

  // ExifTool has nothing to print for a file that isn't there, and that makes an empty list and
  // not an error.
  auto missing = read_photo_batch(app_, {at("none.jpg")}, false);
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->empty());

  // The path check refuses this one, so its text comes back and no file is read.
  auto relative = testing::call(app_, "read_photo", Json{{"path", "card/IMG.JPG"}});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Not a full file path: card/IMG.JPG");
}

TEST_F(PhotoRead, SidecarsLaidOverTheRaws) {
  // A.DNG: its sidecar holds a latitude only, no keywords and a real caption.
  // B.NEF (DNG bytes): its sidecar holds a position, keywords and a placeholder caption.
  // C.ARW has no sidecar; D.JPG's .xmp is never a JPEG's sidecar.
  write_file(dir_ / "A.DNG", rt::cfa_dng());
  write_file(dir_ / "B.NEF", rt::cfa_dng());
  write_file(dir_ / "C.ARW", rt::cfa_dng());
  ASSERT_TRUE(testing::write_jpeg(dir_ / "D.JPG"));
  // All four get the same inner values, so whatever differs afterwards must have come from a
  // sidecar.
  for (const char* f : {"A.DNG", "B.NEF", "C.ARW", "D.JPG"})
    tag(dir_ / f, {"-overwrite_original", "-GPSLatitude=1", "-GPSLatitudeRef=N", "-GPSLongitude=2", "-GPSLongitudeRef=E",
                   "-XMP-dc:Subject=inside", "-XMP-dc:Description=Inside caption"});
  // The longitude is left out on purpose: the sidecar's 10 must not be joined to the inner
  // longitude 2.
  sidecar(dir_ / "A.xmp", {"-XMP-exif:GPSLatitude=10", "-XMP-dc:Description=Sidecar caption"});
  sidecar(dir_ / "B.xmp", {"-XMP-exif:GPSLatitude=20", "-XMP-exif:GPSLongitude=30", "-XMP-dc:Subject=side one",
                           "-XMP-dc:Subject=side two", "-XMP-dc:Description=untitled"});
  sidecar(dir_ / "D.xmp", {"-XMP-dc:Subject=not mine"});
  const std::vector<std::string> paths{at("A.DNG"), at("B.NEF"), at("C.ARW"), at("D.JPG")};

  auto laid = read_photo_batch(app_, paths, true);
  ASSERT_TRUE(laid) << laid.error();
  ASSERT_EQ(laid->size(), 4u);
  const auto& a = (*laid)[0];
  const auto& b = (*laid)[1];
  EXPECT_EQ(a.sidecar, at("A.xmp"));
  // Still the inner pair 1, 2, although the caption below does come from the same sidecar.
  EXPECT_EQ(a.lat, 1.0);
  EXPECT_EQ(a.lon, 2.0);
  EXPECT_EQ(a.keywords, std::vector<std::string>{"inside"});
  EXPECT_EQ(a.caption, "Sidecar caption");
  EXPECT_EQ(b.sidecar, at("B.xmp"));
  EXPECT_EQ(b.lat, 20.0);
  EXPECT_EQ(b.lon, 30.0);
  EXPECT_EQ(b.keywords, (std::vector<std::string>{"side one", "side two"}));
  // "untitled" counts as a placeholder, so it doesn't push out the caption inside the picture.
  EXPECT_EQ(b.caption, "Inside caption");
  EXPECT_FALSE((*laid)[2].sidecar);
  EXPECT_FALSE((*laid)[3].sidecar);
  EXPECT_EQ((*laid)[3].keywords, std::vector<std::string>{"inside"});
  // The make comes from the DNG itself, as the sidecar read never asks for it.
  EXPECT_EQ(a.make, "Quenwick");

  // The sidecars still lie beside the pictures, so this shows that the argument alone decides
  // whether they are used.
  auto plain = read_photo_batch(app_, paths, false);
  ASSERT_TRUE(plain) << plain.error();
  for (const auto& p : *plain) {
    EXPECT_FALSE(p.sidecar) << p.path;
    // An unset sidecar leaves its key out of the JSON altogether; it isn't written as null.
    EXPECT_FALSE(quenwick_json::write(p).contains("sidecar")) << p.path;
    EXPECT_EQ(p.keywords, std::vector<std::string>{"inside"}) << p.path;
  }
}

TEST_F(PhotoRead, PhaseOneFilesCompletedFromTheRaw) {
  // The number is the capture time in seconds since 1970, and 1714998896 is the 2024:05:06
  // 12:34:56 expected below. The EIP's 60 is one minute into 1970, which places it earlier in the
  // sort.
  write_file(dir_ / "P0001.IIQ", rt::iiq(rt::iiq_entries("IQ123456", 1714998896), true));
  ASSERT_TRUE(rt::write_zip(dir_ / "C0001.EIP", {{"manifest.xml", "<RawPath>C0001.IIQ</RawPath>"},
                                                 {"C0001.IIQ", rt::iiq(rt::iiq_entries("IQ777", 60), false)}}));
  // Plain text under a package's name, to make the read of the RAW details fail.
  write_file(dir_ / "broken.EIP", "not a package\n");

  auto r = read_photo_batch(app_, {at("P0001.IIQ"), at("C0001.EIP"), at("broken.EIP")}, false);
  ASSERT_TRUE(r) << r.error();
  // The unreadable package keeps its record; only its details are missing.
  ASSERT_EQ(r->size(), 3u);
  // Sorted: the broken package has no capture time; then 1970 (the EIP); then 2024.
  EXPECT_EQ((*r)[0].file_name, "broken.EIP");
  const auto& eip = (*r)[1];
  const auto& iiq = (*r)[2];
  EXPECT_EQ(eip.make, "Phase One");
  EXPECT_EQ(eip.serial, "IQ777");
  EXPECT_EQ(iiq.file_name, "P0001.IIQ");
  EXPECT_EQ(iiq.make, "Phase One");
  EXPECT_EQ(iiq.serial, "IQ123456");
  EXPECT_EQ(iiq.captured, "2024:05:06 12:34:56");

  // Notes are made before the sort, so they follow the order of ExifTool's answer: the IIQ comes
  // first here though its record is the last.
  auto skipped = events_.texts("scan-skipped");
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0], unfinished_iiq_text("P0001.IIQ"));
  EXPECT_TRUE(skipped[0].starts_with("P0001.IIQ wasn't finished by the camera: its EXIF and thumbnail were never written"));
  EXPECT_TRUE(skipped[1].starts_with(
      "broken.EIP: its camera details couldn't be read (This EIP can't be opened as a Capture One package ("))
      << skipped[1];
}

// The main and sidecar reads take "-fast": over each kind of still a job holds (a tagged JPEG,
// one with bytes after its image data, a DNG, DNG bytes under RAW names, a TIFF, an XMP
// sidecar) it gives exactly the values a read without it gives.
TEST_F(PhotoRead, TheFastReadGivesTheSameValues) {
  ASSERT_TRUE(testing::write_jpeg(dir_ / "J.JPG"));
  tag(dir_ / "J.JPG", {"-overwrite_original", "-Make=Canon", "-Model=EOS R5", "-SerialNumber=1234567",
                       "-DateTimeOriginal=2024:05:06 10:11:12", "-OffsetTimeOriginal=+05:30", "-GPSLatitude=51.5",
                       "-GPSLatitudeRef=N", "-GPSLongitude=0.125", "-GPSLongitudeRef=W", "-XMP-dc:Subject=lion",
                       "-XMP-dc:Description=Lions at dawn"});
  // Copied after the tagging, so both files hold the same tags and differ only in the bytes added
  // next.
  fs::copy_file(dir_ / "J.JPG", dir_ / "trailer.JPG");
  {
    std::ofstream out(dir_ / "trailer.JPG", std::ios::app | std::ios::binary);
    // These bytes lie past the end of the image data, which is just the part "-fast" doesn't
    // search.
    out << std::string(4096, '\x55');
  }
  write_file(dir_ / "D.DNG", rt::cfa_dng());
  write_file(dir_ / "A.ARW", rt::cfa_dng());
  write_file(dir_ / "N.NEF", rt::cfa_dng());
  auto tiff = platform::run_process({"/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=16x16",
                                                         "-frames:v", "1", (dir_ / "T.TIF").string()}});
  ASSERT_TRUE(tiff && tiff->succeeded());
  // With S as its reference the latitude is read as -1, so a negative value is compared as well.
  for (const char* f : {"D.DNG", "A.ARW", "N.NEF", "T.TIF"})
    tag(dir_ / f, {"-overwrite_original", "-DateTimeOriginal=2024:01:02 03:04:05", "-GPSLatitude=1", "-GPSLatitudeRef=S",
                   "-GPSLongitude=2", "-GPSLongitudeRef=E", "-XMP-dc:Subject=inside", "-XMP-dc:Description=Inside"});
  sidecar(dir_ / "A.xmp", {"-XMP-exif:GPSLatitude=10", "-XMP-exif:GPSLongitude=20", "-XMP-dc:Subject=side",
                           "-XMP-dc:Description=Sidecar caption"});

  // The tags of the main read, written out again because that list is private to the reader. A tag
  // added there has to be added here too, or this test won't cover it.
  const std::vector<std::string> tags{"-Make", "-Model", "-SerialNumber", "-DateTimeOriginal", "-OffsetTimeOriginal",
                                      "-GPSLatitude", "-GPSLongitude", "-XMP-dc:Subject", "-XMP-dc:Description"};
  for (const char* f : {"J.JPG", "trailer.JPG", "D.DNG", "A.ARW", "N.NEF", "T.TIF", "A.xmp"}) {
    auto read = [&](bool fast) {
      std::vector<std::string> args{"-j", "-n"};
      if (fast) args.push_back("-fast");
      args.insert(args.end(), tags.begin(), tags.end());
      args.push_back(at(f));
      auto r = run_et(args);
      // An EXPECT, because an ASSERT can't be used in a lambda that returns a value. A failed run
      // gives a null Json of size 0, which the size check below then stops at.
      EXPECT_TRUE(r) << r.error();
      return r ? Json::parse(r->stdout_) : Json();
    };
    const Json slow = read(false);
    ASSERT_EQ(slow.size(), 1u) << f;
    // Two answers that both lack the tags would be equal too. Four keys mean the path and at least
    // three tags were really read.
    EXPECT_GE(slow[0].size(), 4u) << f << ": " << slow;
    EXPECT_EQ(read(true), slow) << f;
  }
  // And the records of the stills, sidecars laid over them, are what those values make.
  auto r = read_photo_batch(app_, {at("trailer.JPG"), at("A.ARW")}, true);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 2u);
  // The records come back by capture time: A.ARW, from January, is at 0 and trailer.JPG, from May,
  // at 1, the reverse of the order they were asked for.
  EXPECT_EQ((*r)[1].serial, "1234567");
  EXPECT_EQ((*r)[1].caption, "Lions at dawn");
  EXPECT_EQ((*r)[0].lat, 10.0);
  EXPECT_EQ((*r)[0].keywords, std::vector<std::string>{"side"});
}

TEST_F(PhotoRead, SortedByCaptureTimeThenPath) {
  // none.jpg is never tagged, so it stands for a picture without a capture time.
  for (const char* f : {"b.jpg", "a.jpg", "C.jpg", "none.jpg"}) ASSERT_TRUE(testing::write_jpeg(dir_ / f));
  for (const char* f : {"b.jpg", "a.jpg", "C.jpg"}) tag(dir_ / f, {"-overwrite_original", "-DateTimeOriginal=2024:01:01 00:00:00"});
  // Dates b.jpg a second before the other two, so that the time has to win over the path.
  tag(dir_ / "b.jpg", {"-overwrite_original", "-DateTimeOriginal=2023:12:31 23:59:59"});
  auto r = read_photo_batch(app_, {at("b.jpg"), at("a.jpg"), at("C.jpg"), at("none.jpg")}, false);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> order;
  for (const auto& p : *r) order.push_back(p.file_name);
  // First the file without a time, then b.jpg from 2023. The last two share a time, and the path
  // decides by byte value: a capital "C" comes before a small "a".
  EXPECT_EQ(order, (std::vector<std::string>{"none.jpg", "b.jpg", "C.jpg", "a.jpg"}));
  // Each tagging here used "-overwrite_original", so no backup was left to find.
  for (const auto& p : *r) EXPECT_FALSE(p.has_backup) << p.path;
}

}  // namespace
}  // namespace quenwick_lib
