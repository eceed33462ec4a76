// The development commands with the real helper (or one scripted by the test) and the real
// ExifTool: path checks, the sweep and the clean-ups of renders and thumbnails, export names,
// and the metadata an export carries.
#include "lib/develop/commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/desktop_testing.hpp"
#include "lib/develop/link.hpp"
#include "lib/develop_slot.hpp"
#include "lib/exiftool.hpp"
#include "lib/feature_commands.hpp"
#include "lib/fnv1a.hpp"
#include "lib/testing.hpp"
#include "platform/folders.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::develop {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::names_in;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;

// Each name here misses a different part of what the two clean-ups look for, so a loosened check
// shows up as a file gone from the list.
TEST(DevelopNames, SweepAndCleanUpsDeleteOnlyTheirOwnSeries) {
  quenwick_base::testing::TempDir dir{"develop-names"};
  // With process id 42 only "r17-3.jpg" may go: "r17.jpg" has no hyphen, "rx-1.png" has the wrong
  // ending, "t-00ab-4.jpg" and "notes-r1.jpg" don't begin with "r", and "r42-1.jpg" is the
  // process's own.
  for (const char* name : {"r17-3.jpg", "r17.jpg", "rx-1.png", "t-00ab-4.jpg", "r42-1.jpg", "notes-r1.jpg"}) write_file(dir / name, "x");
  // A folder whose name fits the series: it must stay with its contents, since the sweep removes
  // only regular files and links.
  fs::create_directories(dir / "r9-9.jpg" / "inside");
  sweep(dir.path(), 42);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"notes-r1.jpg", "r17.jpg", "r42-1.jpg", "r9-9.jpg", "rx-1.png", "t-00ab-4.jpg"}));

  quenwick_base::testing::TempDir renders{"develop-renders"};
  // "r5-+2.jpg" counts as render 2. The names without digits, the one ending in ".jpeg" and the
  // one of process 55 must outlive each clean-up below.
  for (const char* name : {"r5-0.jpg", "r5-1.jpg", "r5-+2.jpg", "r5-3.jpg", "r5-x.jpg", "r5-.jpg", "r5-4.jpeg", "r55-0.jpg"})
    write_file(renders / name, "x");
  // The number is unsigned, so 5 - 6 would wrap round to a huge limit and delete the whole series;
  // below 6 nothing may go.
  remove_old_renders(renders.path(), 5, 5);
  EXPECT_EQ(names_in(renders.path()).size(), 8u) << "renders 0 to 5 stay";
  remove_old_renders(renders.path(), 5, 6);
  EXPECT_FALSE(fs::exists(renders / "r5-0.jpg"));
  // 8 - 6 = 2, so renders 1 and +2 go and 3 is the oldest left.
  remove_old_renders(renders.path(), 5, 8);
  EXPECT_EQ(names_in(renders.path()), (std::vector<std::string>{"r5-.jpg", "r5-3.jpg", "r5-4.jpeg", "r5-x.jpg", "r55-0.jpg"}));
}

TEST(DevelopNames, HashesAndExportNames) {
  // Thumbnails of earlier runs are found again only through this hash, and the sweep leaves "t-"
  // files alone. A changed hash would leave the old thumbnails lying there for good.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
  EXPECT_EQ(thumb_prefix(""), "t-cbf29ce484222325-");
  EXPECT_NE(thumb_prefix("/a/x.dng"), thumb_prefix("/a/./x.dng")) << "the text as given, not the file";

  // Trimming only decides whether the fallback name is used; the stem itself keeps its spaces, as
  // " keep " shows. " . . " stays because a space is left between its dots after trimming, while
  // the wide space U+3000 counts as white space and leaves a lone dot. U+0085 is two bytes in
  // UTF-8 but one control character, so it becomes one "_".
  const std::pair<std::string, std::string> stems[] = {
      {"a/b:c", "a_b_c"},      {"...", "Developed"},         {"  ", "Developed"},   {" . . ", " . . "},
      {"", "Developed"},       {"tab\there", "tab_here"},    {"del\x7f", "del_"},   {"c1\u0085", "c1_"},
      {" keep ", " keep "},    {"caf\u00e9", "caf\u00e9"},   {"\u3000.\u3000", "Developed"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(export_stem(name), stem) << name;

  quenwick_base::testing::TempDir out{"develop-exports"};
  EXPECT_EQ(free_export_file(out.path(), "IMG_1"), out / "IMG_1.jpg");
  write_file(out / "IMG_1.jpg", "x");
  write_file(out / "IMG_1-2.jpg", "x");
  // Numbering starts at 2 and goes on past names already taken, so with the plain name and "-2"
  // present the next is "-3".
  EXPECT_EQ(free_export_file(out.path(), "IMG_1"), out / "IMG_1-3.jpg");
  fs::create_symlink(out / "nowhere.jpg", out / "IMG_2.jpg");
  EXPECT_EQ(free_export_file(out.path(), "IMG_2"), out / "IMG_2.jpg") << "a dangling link counts as free";
}

// The commands with a helper in a resources folder of the test's own.
class DevelopCommands : public ::testing::Test {
 protected:
  // The members are already built when this runs, so home_ has its root. The variable has to be
  // set before a command first starts the helper, which is looked up below this folder.
  DevelopCommands() {
    setenv("QUENWICK_RESOURCES_DIR", (home_.root() / "resources").c_str(), 1);
    fs::create_directories(home_.root() / "work");
  }
  // This body runs before home_ and app_ are destroyed, so the helper is stopped while the test's
  // folders still stand. The helper's slot is not part of the fixture: one left running there
  // could answer the next test in place of the helper that test sets up.
  ~DevelopCommands() override {
    develop_stop();
    unsetenv("QUENWICK_RESOURCES_DIR");
  }
  // Copies the built helper to the place the commands look in; copy_file doesn't make missing
  // folders, so the parent is made first.
  void real_helper() {
    const fs::path p = home_.root() / "resources/vision/quenwick-vision";
    fs::create_directories(p.parent_path());
    fs::copy_file(QUENWICK_VISION, p, fs::copy_options::overwrite_existing);
  }
  // The body must print one line for each line it reads, as the link waits for a reply to each
  // request. Without the execute permission the script couldn't be started.
  void scripted_helper(const std::string& body) {
    const fs::path p = home_.root() / "resources/vision/quenwick-vision";
    write_file(p, "#!/bin/bash\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }
  fs::path work(const std::string& name) const { return home_.root() / "work" / name; }
  std::string dng(const std::string& name, const quenwick_rawdecode::testing::Dng& d = {}) {
    write_file(work(name), quenwick_rawdecode::testing::cfa_dng(d));
    return work(name).string();
  }
  fs::path develop_folder() const { return *platform::cache_dir() / "develop"; }
  CommandResult call(const std::string& name, Json args) { return testing::call(app_, name, std::move(args)); }

  testing::TempHome home_;
  testing::AppWith app_{register_develop_commands};
};

TEST_F(DevelopCommands, RelativePathsAreRefusedBeforeAnythingStarts) {
  const std::string raw = work("a.dng").string(), out = work("out").string();
  const Json item = {{"path", raw}, {"params", Json::object()}, {"meta", {raw}}, {"name", "a"}};
  // Takes the item by value, so each case changes a copy and `item` itself stays valid for the
  // next one.
  auto with = [](Json i, const char* key, Json value) {
    i[key] = std::move(value);
    return i;
  };
  // Each case holds exactly one bad path. In the export cases it is the second item, the second
  // metadata file or the output folder, so a check that stopped at the first path of a list would
  // let it through. An empty path counts as not full too.
  struct Case {
    const char* command;
    Json args;
    std::string bad;
  } cases[] = {
      {"develop_probe", {{"path", "a.dng"}}, "a.dng"},
      {"develop_render", {{"path", "a.dng"}, {"params", Json::object()}, {"maxPx", 1600}, {"draft", true}}, "a.dng"},
      {"develop_neutral", {{"path", "./a.dng"}, {"params", Json::object()}, {"x", 0.5}, {"y", 0.5}}, "./a.dng"},
      {"develop_auto", {{"path", ""}, {"params", Json::object()}}, ""},
      {"develop_thumb", {{"path", "a.dng"}, {"params", Json::object()}}, "a.dng"},
      {"develop_export", {{"items", {item, with(item, "path", "b.dng")}}, {"outDir", out}, {"quality", 0.92}}, "b.dng"},
      {"develop_export", {{"items", {with(item, "meta", Json{raw, "a.xmp"})}}, {"outDir", out}, {"quality", 0.92}}, "a.xmp"},
      {"develop_export", {{"items", {item}}, {"outDir", "out"}, {"quality", 0.92}}, "out"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), "Not a full file path: " + c.bad);
  }
  // Neither the export folder nor the development folder may appear: the paths have to be checked
  // before a folder is made.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(develop_folder()));
}

TEST_F(DevelopCommands, RendersKeepTheirLastSixAndThumbnailsTheirNewest) {
  real_helper();
  // Orientation 6 is a quarter turn, so this 96 by 64 picture stands 64 wide and 96 high once
  // upright. The sizes expected below are those of the upright picture.
  const std::string raw = dng("a.dng", {.width = 96, .height = 64, .orientation = 6});
  fs::create_directories(develop_folder());
  // Has to be there before the first render, because the sweep runs once per process, when the
  // development folder is first asked for.
  write_file(develop_folder() / "r17-3.jpg", "another run's render");
  const Json render = {{"path", raw}, {"params", Json::object()}, {"maxPx", 48}, {"draft", true}};
  std::vector<std::string> outs;
  for (int i = 0; i < 8; ++i) {
    auto r = call("develop_render", render);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ((*r)["ok"], true) << *r;
    outs.push_back((*r)["out"]);
  }
  EXPECT_EQ((*call("develop_render", render))["h"], 48);
  const std::string own = "r" + std::to_string(::getpid()) + "-";
  // The sequence starts at 0 and is not reset between tests, so this holds only while nothing
  // earlier in the same process has taken a number. The check for the sweep below depends on the
  // same thing.
  EXPECT_EQ(fs::path(outs[0]).filename().string(), own + "0.jpg");
  EXPECT_FALSE(fs::exists(develop_folder() / "r17-3.jpg")) << "swept once, by the first call";
  // The loop took numbers 0 to 7 and the call after it number 8. 8 - 6 = 2, so 0, 1 and 2 are gone
  // and six renders are left.
  EXPECT_EQ(names_in(develop_folder()), (std::vector<std::string>{own + "3.jpg", own + "4.jpg", own + "5.jpg", own + "6.jpg", own + "7.jpg", own + "8.jpg"}));
  write_file(develop_folder() / "r17-3.jpg", "x");
  ASSERT_TRUE(call("develop_render", render));
  EXPECT_TRUE(fs::exists(develop_folder() / "r17-3.jpg")) << "no second sweep in one process";
  fs::remove(develop_folder() / "r17-3.jpg");

  auto thumb = [&](const std::string& path, Json params) { return call("develop_thumb", {{"path", path}, {"params", params}}); };
  auto first = thumb(raw, Json::object());
  ASSERT_TRUE(first && (*first)["ok"] == true) << (first ? first->dump() : first.error());
  EXPECT_EQ((*first)["h"], 96) << "900 px at most, never enlarged";
  const std::string prefix = thumb_prefix(raw);
  EXPECT_EQ(fs::path((*first)["out"].get<std::string>()).filename().string().rfind(prefix, 0), 0u);
  // The crop begins at the right edge, so no width remains. The call itself succeeds and only the
  // helper's reply says no. Older thumbnails may be deleted only after a good reply, or one bad
  // setting would leave the picture without a thumbnail.
  auto failed = thumb(raw, {{"crop", {{"x", 1}, {"w", 0.5}}}});
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["ok"], false) << "a thumbnail that leaves no pixel fails";
  EXPECT_TRUE(fs::exists((*first)["out"].get<std::string>())) << "and the last one stays";
  // The same path text gives the same prefix, so this thumbnail takes the place of the first
  // although its settings differ.
  auto second = thumb(raw, {{"exposure", 1}});
  ASSERT_TRUE(second && (*second)["ok"] == true);
  EXPECT_FALSE(fs::exists((*first)["out"].get<std::string>()));
  EXPECT_TRUE(fs::exists((*second)["out"].get<std::string>()));
  const std::string other = (fs::path(raw).parent_path() / "." / "a.dng").string();
  auto again = thumb(other, Json::object());
  ASSERT_TRUE(again && (*again)["ok"] == true);
  EXPECT_TRUE(fs::exists((*second)["out"].get<std::string>())) << "another text of the same file is another series";
  // The tenth render had number 9 and left 4 to 9. The thumbnails since then took later numbers
  // from the same sequence; had they run the renders' clean-up too, fewer than six would be left.
  std::size_t renders = 0;
  for (const auto& n : names_in(develop_folder())) renders += n.starts_with(own);
  EXPECT_EQ(renders, 6u) << "numbers taken by thumbnails leave gaps, never more renders";

  auto probe = call("develop_probe", {{"path", raw}});
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["w"], 64);
  auto neutral = call("develop_neutral", {{"path", raw}, {"params", Json::object()}, {"x", 0.5}, {"y", 0.5}});
  ASSERT_TRUE(neutral);
  EXPECT_EQ((*neutral)["ok"], true);
  auto proposal = call("develop_auto", {{"path", raw}, {"params", {{"temp", 5000}, {"tint", 0}}}});
  ASSERT_TRUE(proposal);
  EXPECT_EQ((*proposal)["vibrance"], 0.12);
  // A missing file gives a successful call whose reply holds ok = false. An error of the call
  // itself is kept for trouble with the paths or the link.
  auto unsupported = call("develop_probe", {{"path", work("none.dng").string()}});
  ASSERT_TRUE(unsupported) << "the helper's failure is the page's to show";
  EXPECT_EQ((*unsupported)["ok"], false);
}

// What ExifTool reads in a file, as one JSON object.
Json tags_of(const std::string& path) {
  // With -n ExifTool gives plain numbers, so Orientation can be compared with 1 instead of a
  // phrase. -j prints an array with one object per file, hence the [0]. A fatal assertion can't be
  // used in a function that returns a value, so a run that never started gives an empty Json.
  auto ran = run_et({"-j", "-n", "-Make", "-Model", "-Orientation", "-Subject", "-Rating", "-ImageWidth", path});
  EXPECT_TRUE(ran && ran->ok) << (ran ? ran->stderr_ : ran.error());
  return ran ? Json::parse(ran->stdout_)[0] : Json();
}

TEST_F(DevelopCommands, ExportsCarryTheirSourcesMetadataUprightUnderFreeNames) {
  real_helper();
  const std::string raw = dng("IMG_1.dng", {.make = "Quenwick", .model = "Field One", .width = 96, .height = 64, .orientation = 6});
  const std::string sidecar = work("IMG_1.xmp").string();
  // Subject and Rating are written only to the sidecar and Make and Model only to the RAW, so the
  // tags of an export show which source each came from.
  ASSERT_TRUE(run_et({"-o", sidecar, "-XMP-dc:Subject=heron", "-XMP-xmp:Rating=4"}));
  // A meta file ExifTool would read as a pattern ("%d"), in another folder than the export.
  const std::string pattern = work("odd%d.xmp").string();
  fs::copy_file(sidecar, pattern);
  write_file(work("bad.dng"), "not a raw");
  const std::string out = work("exports/day 1").string();
  auto item = [](const std::string& path, std::vector<std::string> meta, const std::string& name) {
    return Json{{"path", path}, {"params", Json::object()}, {"meta", meta}, {"name", name}};
  };
  // Four items with four outcomes: a plain success, a file that can't be developed, a repeated
  // name with a missing metadata file, and a metadata file ExifTool can't be given. The failed
  // second item keeps its place, so the records still match the items by index.
  auto r = call("develop_export", {{"items",
                                    {item(raw, {raw, sidecar}, "IMG_1"), item(work("bad.dng").string(), {}, "bad"),
                                     item(raw, {raw, work("gone.xmp").string()}, "IMG_1"), item(raw, {raw, pattern}, "a/b:c")}},
                                   {"outDir", out},
                                   {"quality", 0.92}});
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  const Json& made = (*r)[0];
  EXPECT_EQ(made, Json({{"path", raw}, {"ok", true}, {"to", out + "/IMG_1.jpg"}, {"error", ""}}));
  const Json tags = tags_of(out + "/IMG_1.jpg");
  EXPECT_EQ(tags["Make"], "Quenwick");
  EXPECT_EQ(tags["Subject"], "heron");
  EXPECT_EQ(tags["Rating"], 4);
  // The pixels are already turned, so a copied 6 would make viewers turn the picture a second
  // time.
  EXPECT_EQ(tags["Orientation"], 1) << "upright, though the RAW says 6";
  EXPECT_EQ(tags["ImageWidth"], 64);
  EXPECT_EQ((*r)[1]["ok"], false);
  EXPECT_EQ((*r)[1]["to"], "");
  EXPECT_TRUE((*r)[1]["error"].get<std::string>().starts_with("This computer can't develop this file")) << (*r)[1];
  EXPECT_EQ((*r)[2]["to"], out + "/IMG_1-2.jpg") << "the same name twice in one batch";
  // A metadata file that doesn't exist is no failure; the RAW's own tags are still copied.
  EXPECT_EQ((*r)[2]["ok"], true);
  EXPECT_EQ(tags_of(out + "/IMG_1-2.jpg")["Orientation"], 1);
  const Json& odd = (*r)[3];
  // `to` is filled although ok is false, because the JPEG exists and the user has to be able to
  // find it.
  EXPECT_EQ(odd["to"], out + "/a_b_c.jpg");
  EXPECT_EQ(odd["ok"], false);
  EXPECT_TRUE(odd["error"].get<std::string>().starts_with("The picture was made, but its metadata couldn't be copied: ExifTool would read the name"))
      << odd;
  EXPECT_EQ(tags_of(out + "/a_b_c.jpg")["Model"], "Field One") << "its other meta file was still copied";
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"IMG_1-2.jpg", "IMG_1.jpg", "a_b_c.jpg"})) << "no backups, no temporaries";

  // An empty batch succeeds with an empty list, and its output folder is made all the same.
  auto none = call("develop_export", {{"items", Json::array()}, {"outDir", work("empty").string()}, {"quality", 0.92}});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, Json::array());
  EXPECT_TRUE(fs::is_directory(work("empty")));
}

TEST_F(DevelopCommands, AFailedMetadataCopyMarksEveryMadeJpegButKeepsWhereItIs) {
  // A helper that says it exported without writing anything, so ExifTool finds no file; and
  // refuses any output name holding "refused".
  scripted_helper(R"(while read -r line; do case "$line" in *refused*) echo '{"ok":false,"error":"A file is already there."}';;)"
                  R"( *) echo '{"ok":true}';; esac; done)");
  const std::string raw = dng("a.dng");
  const Json params = Json::object();
  // The refused item stands between two that count as made, so a result put at the wrong index
  // would show. "two" names no metadata files and still takes part in the ExifTool run, so it
  // fails with "one".
  auto r = call("develop_export", {{"items",
                                    {{{"path", raw}, {"params", params}, {"meta", {raw}}, {"name", "one"}},
                                     {{"path", raw}, {"params", params}, {"meta", Json::array()}, {"name", "refused"}},
                                     {{"path", raw}, {"params", params}, {"meta", Json::array()}, {"name", "two"}}}},
                                   {"outDir", work("out").string()},
                                   {"quality", 1}});
  ASSERT_TRUE(r) << r.error();
  for (std::size_t i : {0u, 2u}) {
    EXPECT_EQ((*r)[i]["ok"], false);
    EXPECT_TRUE((*r)[i]["error"].get<std::string>().starts_with("The picture was made, but its metadata couldn't be copied: ")) << (*r)[i];
    EXPECT_NE((*r)[i]["to"], "");
  }
  // No JPEG was made here, so the record carries the helper's own error and an empty `to`, with no
  // word of metadata.
  EXPECT_EQ((*r)[1], Json({{"path", raw}, {"ok", false}, {"to", ""}, {"error", "A file is already there."}}));
  EXPECT_EQ((*r)[2]["to"], work("out/two.jpg").string());
}

TEST_F(DevelopCommands, AnOutputFolderThatCantBeMadeFailsTheBatch) {
  real_helper();
  // A regular file where a parent folder is needed makes creating "file/out" fail with ENOTDIR,
  // which is error 20. The call then fails as a whole instead of giving a record per item.
  write_file(work("file"), "x");
  const std::string raw = dng("a.dng");
  auto r = call("develop_export", {{"items", {{{"path", raw}, {"params", Json::object()}, {"meta", Json::array()}, {"name", "a"}}}},
                                   {"outDir", work("file/out").string()},
                                   {"quality", 0.92}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace quenwick_lib::develop
