#include "lib/still_sidecars.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/json_values.hpp"
#include "lib/metadata_write_testing.hpp"
#include "lib/testing.hpp"
#include "platform/process.hpp"
#include "raw_fixtures.hpp"
#include "zip_writer.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
namespace rt = quenwick_rawdecode::testing;
using testing::call;
using testing::file_bytes;
using testing::read_tags;
using testing::write_tagged_jpeg;
using Args = std::vector<std::string>;

// A keyword value may be a list, a lone text, a number or null, and each form has to come out as a
// plain list of texts.
TEST(Sidecars, SubjectLists) {
  // Blank texts and nulls are dropped, but a kept text isn't trimmed: " b " stays as it is while "
  // " goes. A number becomes its digits, since a keyword such as 2024 may arrive as a JSON number.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"null", {}},
      {R"(["a", 2024, "", " ", null, " b "])", {"a", "2024", " b "}},
      {"2024", {"2024"}},
      {R"("  ")", {}},
      {R"("fox")", {"fox"}},
  };
  for (const auto& [text, list] : cases) EXPECT_EQ(subject_list(Json::parse(text)), list) << text;
}

TEST(Sidecars, PreparingEachCase) {
  // The line break inside the model has to become a space and the "\r" after the date has to go.
  // The blank and the empty field must yield no argument at all, as an assignment without a value
  // would be pointless in a new sidecar.
  RawMeta meta{"Phase One", "IQ4\n150MP", " ", "", "2024:05:06 12:34:56\r", false};
  RawMeta undated{"Phase One", "", "", "", std::nullopt, false};
  // Folds the three outcomes (no work, a problem, arguments) into one list, so that a wrong
  // outcome shows up as a readable difference and `error()` is only reached when there is one.
  auto args = [](const std::optional<std::expected<EtItem, FileProblem>>& item) -> Args {
    if (!item) return {"(nothing)"};
    if (!*item) return {"problem: " + item->error().message};
    return (*item)->args;
  };
  // The "%" here is followed by "/", which makes no token, so both paths are expected unchanged in
  // the arguments.
  const std::string raw = "/c/100%/IMG_1.IIQ", side = "/c/100%/IMG_1.xmp";
  // With no header values at hand, ExifTool itself copies the RAW's XMP and its capture time into
  // the new sidecar.
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, false, false, std::nullopt)),
            (Args{"-o", side, "-tagsfromfile", raw, "-xmp:all", "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal"}));
  // Header values are cleaned: a line break in a crafted header can't refuse the whole batch.
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, false, false, meta)),
            (Args{"-o", side, "-XMP-exif:DateTimeOriginal=2024:05:06 12:34:56", "-XMP-tiff:Make=Phase One",
                  "-XMP-tiff:Model=IQ4 150MP"}));
  // An existing sidecar gets the capture time alone: with "-xmp:all" here too, the RAW's XMP could
  // replace what the sidecar holds.
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, true, false, std::nullopt)),
            (Args{"-tagsfromfile", raw, "-xmp-exif:DateTimeOriginal<exif:DateTimeOriginal", "-overwrite_original"}));
  // Make and model are known here as well, yet stay out, because an existing sidecar takes nothing
  // but the time.
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, true, false, meta)),
            (Args{"-XMP-exif:DateTimeOriginal=2024:05:06 12:34:56", "-overwrite_original"}));
  // A header without a date leaves nothing to add, so no ExifTool work is planned. Below, a
  // sidecar that is already dated gives the same result.
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, true, false, undated)), Args{"(nothing)"});
  EXPECT_EQ(args(sidecar_prepare_args_for(raw, side, true, true, std::nullopt)), Args{"(nothing)"});
  auto item = sidecar_prepare_args_for(raw, side, false, false, std::nullopt);
  // The file being processed changes with the case: the RAW when a sidecar is created from it, the
  // sidecar when it's rewritten in place.
  EXPECT_EQ((*item)->path, raw);
  EXPECT_EQ((*sidecar_prepare_args_for(raw, side, true, false, std::nullopt))->path, side);
}

// ExifTool reads "-o" and "-tagsfromfile" values as name formats only when they hold a
// token such as "%d", and has no escape for "%".
TEST(Sidecars, NamesExifToolReadsBackExactly) {
  // For "/c/50%d/IMG_1.xmp" the folder holds a token, but the processed file shares folder and
  // stem, so "%d%f.xmp" leads back to it. In "x.y.NEF" the stem is "x.y" and only the last
  // extension is written out. "IMG_1.%eRW" is refused because its token sits in the extension,
  // which "%d%f" can't stand in for.
  struct Case {
    std::string path, processed;
    bool output;
    std::string arg;  // empty: refused
  } cases[] = {
      {"/c/100%/IMG_1.xmp", "/c/100%/IMG_1.CR3", true, "/c/100%/IMG_1.xmp"},
      {"/c/50%d/IMG_1.xmp", "/c/50%d/IMG_1.CR3", true, "%d%f.xmp"},
      {"/c/50%d/IMG_1.CR3", "/c/50%d/IMG_1.xmp", false, "%d%f.CR3"},
      {"/c/a%-2f/x.y.NEF", "/c/a%-2f/x.y.xmp", false, "%d%f.NEF"},
      {"/c/50%d/IMG_1.CR3", "/c/other/IMG_1.xmp", false, ""},
      {"/c/50%c/IMG_1.xmp", "/c/50%c/IMG_1.CR3", true, ""},  // copy numbers of "-o"
      {"/c/50%c/IMG_1.CR3", "/c/50%c/IMG_1.xmp", false, "/c/50%c/IMG_1.CR3"},
      {"/c/IMG_1.%eRW", "/c/IMG_1.xmp", false, ""},
  };
  for (const auto& c : cases) {
    auto r = et_name(c.path, c.processed, c.output);
    if (c.arg.empty()) {
      // Asserted, not just expected: reading `error()` from a result that holds a value is
      // undefined behaviour.
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), "ExifTool would read the name " + c.path + " as a pattern (it holds \"%\"), so Quenwick can't hand it over.");
    } else {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, c.arg) << c.path;
    }
  }
}

// RAW stand-ins: JPEG bytes under RAW names, which ExifTool reads like any picture.
class SidecarFiles : public ::testing::Test {
 protected:
  // `direct` goes to ExifTool itself, not through the runner: for values that only a crafted
  // file holds, such as a keyword with a line break (the runner never passes one on).
  fs::path raw(const std::string& name, std::vector<std::string> tags, std::vector<std::string> direct = {}) {
    // All tags are written under the ".jpg" name, and the rename to the RAW name comes last.
    fs::path jpeg = dir_ / (name + ".jpg");
    EXPECT_TRUE(write_tagged_jpeg(jpeg, std::move(tags)));
    if (!direct.empty()) {
      // Put together from the inside out: options before the assignments, the file after them, and
      // later the tool's own leading arguments in front of everything. "-overwrite_original" keeps
      // ExifTool from leaving a backup copy in the shoot folder.
      direct.insert(direct.begin(), {"-q", "-overwrite_original"});
      direct.push_back(jpeg.string());
      auto tool = find_exiftool();
      EXPECT_TRUE(tool) << tool.error();
      // GoogleTest's ASSERT macros can't be used in a function that returns a value, so the
      // failure is recorded above and the early return is spelled out.
      if (!tool) return {};
      direct.insert(direct.begin(), tool->lead.begin(), tool->lead.end());
      auto r = platform::run_process({tool->program, direct});
      EXPECT_TRUE(r && r->succeeded()) << (r ? r->err : "");
    }
    fs::path p = dir_ / name;
    fs::rename(jpeg, p);
    return p;
  }
  // A sidecar made from a plain JPEG in a folder of its own, then moved into place.
  void sidecar(const std::string& name, std::vector<std::string> assignments) {
    // The scratch path holds no "%", unlike `dir_`, where "50%d" would make ExifTool read the "-o"
    // value as a pattern. The move at the end doesn't involve ExifTool and can use the real name.
    fs::path scratch = home_.root() / "scratch";
    fs::create_directories(scratch);
    ASSERT_TRUE(write_tagged_jpeg(scratch / "s.jpg", {}));
    std::vector<std::string> args{"-o", (scratch / "s.xmp").string()};
    args.insert(args.end(), assignments.begin(), assignments.end());
    args.push_back((scratch / "s.jpg").string());
    auto r = run_et(args);
    ASSERT_TRUE(r && r->ok);
    // Moving "s.xmp" away also clears the name for the next call, since "-o" won't write over a
    // file.
    fs::rename(scratch / "s.xmp", dir_ / name);
  }
  void SetUp() override { fs::create_directories(dir_); }
  // Must stay the first member: `dir_` is derived from its root, and the environment variables it
  // sets have to be in place before `app_` is built.
  testing::TempHome home_;
  // One "%" that is no token and one "%d" that is, so each sidecar made or dated here by way of a
  // file name needs the "%d%f" form.
  fs::path dir_ = home_.root() / "shoot 100%" / "50%d";
  testing::AppWith app_{register_metadata_write_commands};
};

TEST_F(SidecarFiles, EnsureMakesDatesAndLeavesAlone) {
  fs::path missing = raw("A.NEF", {"-DateTimeOriginal=2024:05:06 10:00:00", "-XMP-dc:Subject=raw kw"});
  fs::path undated = raw("B.ARW", {"-DateTimeOriginal=2024:05:06 11:00:00"});
  fs::path dated = raw("C.CR2", {"-DateTimeOriginal=2024:05:06 12:00:00"});
  fs::path jpeg = dir_ / "D.jpg";
  ASSERT_TRUE(write_tagged_jpeg(jpeg, {}));
  // Has no capture time, so it must gain one while the keyword and the develop setting survive.
  sidecar("B.xmp", {"-XMP-dc:Subject=mine", "-XMP-crs:Exposure2012=+0.5"});
  // The date differs from the RAW's on purpose: if the sidecar were dated again, its bytes would
  // change.
  sidecar("C.xmp", {"-XMP-exif:DateTimeOriginal=2020:01:01 00:00:00"});
  const std::string dated_before = file_bytes(dir_ / "C.xmp");
  // An EIP package gets its sidecar from the values in the RAW inside it.
  ASSERT_TRUE(rt::write_zip(dir_ / "E.EIP", {{"E.IIQ", rt::iiq(rt::iiq_entries("IQ777", 60), false)}}));

  auto r = call(app_, "ensure_still_sidecars",
                Json{{"paths", {missing.string(), undated.string(), dated.string(), jpeg.string(), (dir_ / "gone.NEF").string(),
                                (dir_ / "E.EIP").string()}}});
  ASSERT_TRUE(r) << r.error();
  // The JPEG and the absent "gone.NEF" are in neither this map nor `failed`: files that take no
  // sidecar are passed over without a problem.
  Json sidecars = Json::object();
  for (const char* n : {"A.NEF", "B.ARW", "C.CR2", "E.EIP"})
    sidecars[(dir_ / n).string()] = (dir_ / (fs::path(n).stem().string() + ".xmp")).string();
  EXPECT_EQ((*r)["sidecars"], sidecars);
  EXPECT_EQ((*r)["failed"], Json::array()) << *r;
  // A and E are created and B is dated, which makes 3; C was complete already and counts only in
  // the map.
  EXPECT_EQ((*r)["prepared"], 3) << *r;

  Json a = read_tags(dir_ / "A.xmp", {"-XMP-exif:DateTimeOriginal", "-XMP-dc:Subject"});
  EXPECT_EQ(a["DateTimeOriginal"], "2024:05:06 10:00:00") << a;
  EXPECT_EQ(a["Subject"], "raw kw");
  Json b = read_tags(dir_ / "B.xmp", {"-XMP-exif:DateTimeOriginal", "-XMP-dc:Subject", "-XMP-crs:Exposure2012"});
  EXPECT_EQ(b["DateTimeOriginal"], "2024:05:06 11:00:00") << b;
  EXPECT_EQ(b["Subject"], "mine");
  EXPECT_EQ(b["Exposure2012"], "+0.5");
  EXPECT_EQ(file_bytes(dir_ / "C.xmp"), dated_before);
  Json e = read_tags(dir_ / "E.xmp", {"-XMP-exif:DateTimeOriginal", "-XMP-tiff:Make", "-XMP-aux:SerialNumber"});
  // The fixture's entries were built with the time 60, and 60 seconds after the start of 1970 is
  // 00:01:00.
  EXPECT_EQ(e["DateTimeOriginal"], "1970:01:01 00:01:00") << e;
  EXPECT_EQ(e["Make"], "Phase One");
  EXPECT_EQ(e["SerialNumber"], "IQ777");
  for (const auto& f : fs::directory_iterator(dir_)) EXPECT_FALSE(f.path().string().ends_with("_original")) << f.path();

  auto empty = call(app_, "ensure_still_sidecars", Json{{"paths", Json::array()}});
  ASSERT_TRUE(empty) << empty.error();
  // Compared as text to fix the order of the keys and the empty forms, "{}" for the map and "[]"
  // for the list.
  EXPECT_EQ(quenwick_json::compact(*empty), R"({"sidecars":{},"prepared":0,"failed":[]})");
}

// A link planted where a sidecar goes, pointing at nothing, would have ExifTool make the file at
// the link's target, outside the job; a folder there would take the sidecar inside it. Neither
// is written: the RAW file fails with a text, and the target stays absent.
TEST_F(SidecarFiles, NothingIsWrittenThroughWhatIsPlantedWhereASidecarGoes) {
  fs::path a = raw("A.NEF", {"-DateTimeOriginal=2024:05:06 10:00:00"});
  fs::path b = raw("B.NEF", {"-DateTimeOriginal=2024:05:06 11:00:00"});
  const fs::path planted = home_.root() / "outside" / "planted.xmp";
  // The target's folder has to exist: otherwise a write through the link would fail by itself and
  // the missing target would prove nothing.
  fs::create_directories(planted.parent_path());
  fs::create_symlink(planted, dir_ / "A.xmp");
  fs::create_directories(dir_ / "B.xmp");

  auto r = call(app_, "ensure_still_sidecars", Json{{"paths", {a.string(), b.string()}}});
  ASSERT_TRUE(r) << r.error();
  const std::string blocked = " is already there but isn't a file (a link to nothing, a folder or a pipe), so no sidecar was "
                              "made there.";
  EXPECT_EQ((*r)["failed"], Json::parse(Json::array({Json{{"path", a.string()}, {"message", (dir_ / "A.xmp").string() + blocked}},
                                                     Json{{"path", b.string()}, {"message", (dir_ / "B.xmp").string() + blocked}}})
                                            .dump()))
      << *r;
  EXPECT_EQ((*r)["prepared"], 0);

  // The write command is tried on the same link separately, as it reports the obstacle with a text
  // of its own.
  auto w = call(app_, "write_still_sidecars", Json{{"paths", {a.string()}}});
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ((*w)["ok"], false) << *w;
  EXPECT_EQ((*w)["failed"][0]["message"],
            (dir_ / "A.xmp").string() + " is a link to a file that isn't there; Quenwick doesn't have ExifTool write through it.");
  // Asks for the target, not the link, because `exists` follows links and the planted one is still
  // in the folder.
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_TRUE(fs::is_empty(dir_ / "B.xmp"));
}

TEST_F(SidecarFiles, WriteMergesKeywordsSidecarFirst) {
  // The RAW holds "fox", 2024 and a keyword with a line break, the sidecar "mine" and "fox".
  // Merged, the sidecar's two come first, the second "fox" is dropped, and "Red fox" arrives with
  // a space in place of the break.
  fs::path nef = raw("A.NEF", {"-XMP-dc:Subject=fox", "-XMP-dc:Subject=2024", "-XMP-photoshop:Headline=Dawn",
                               "-GPSLatitude=51.5", "-GPSLatitudeRef=N", "-GPSLongitude=0.1", "-GPSLongitudeRef=W"},
                     {"-XMP-dc:Subject+=Red\nfox"});
  fs::path fresh = raw("B.ARW", {"-XMP-dc:Subject=solo"});
  fs::path jpeg = dir_ / "D.jpg";
  ASSERT_TRUE(write_tagged_jpeg(jpeg, {}));
  sidecar("A.xmp", {"-XMP-dc:Subject=mine", "-XMP-dc:Subject=fox"});
  ASSERT_TRUE(rt::write_zip(dir_ / "E.EIP", {{"E.IIQ", rt::iiq(rt::iiq_entries("IQ777", 60), false)}}));

  auto r = call(app_, "write_still_sidecars",
                Json{{"paths", {nef.string(), fresh.string(), jpeg.string(), (dir_ / "E.EIP").string()}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["ok"], true) << *r;
  // A and B only: the JPEG and the EIP package are skipped without making the call fail.
  EXPECT_EQ((*r)["updated"], 2) << *r;
  // "-n" asks for plain numbers, so the western reference shows as a sign: 0.1 W reads back as
  // -0.1.
  Json a = read_tags(dir_ / "A.xmp", {"-n", "-XMP-dc:Subject", "-XMP-dc:Title", "-XMP-exif:GPSLatitude", "-XMP-exif:GPSLongitude"});
  EXPECT_EQ(vlist(a["Subject"]), (std::vector<std::string>{"mine", "fox", "2024", "Red fox"})) << a;
  EXPECT_EQ(a["Title"], "Dawn");
  EXPECT_EQ(a["GPSLatitude"], 51.5);
  EXPECT_EQ(a["GPSLongitude"], -0.1);
  EXPECT_EQ(vlist(read_tags(dir_ / "B.xmp", {"-XMP-dc:Subject"})["Subject"]), std::vector<std::string>{"solo"});
  EXPECT_FALSE(fs::exists(dir_ / "E.xmp"));
  EXPECT_FALSE(fs::exists(dir_ / "A.xmp_original"));

  // With nothing left to write, the call still succeeds and says so in `stdout`.
  auto none = call(app_, "write_still_sidecars", Json{{"paths", {jpeg.string(), (dir_ / "E.EIP").string()}}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(quenwick_json::compact(*none), R"({"ok":true,"updated":0,"stdout":"No raw files that need a sidecar.","stderr":"","failed":[]})");
  // A relative path fails the whole call instead of becoming an entry in `failed`.
  auto bad = call(app_, "write_still_sidecars", Json{{"paths", {"A.NEF"}}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Not a full file path: A.NEF");
}

}  // namespace
}  // namespace quenwick_lib
