#include "lib/exiftool_batch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "lib/exiftool_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {

void PrintTo(const FileProblem& p, std::ostream* os) { *os << "{" << p.path << ": " << p.message << "}"; }

namespace {

namespace fs = std::filesystem;
using testing::read_tags;
using testing::write_jpeg;

TEST(BatchRunner, NoItemsIsSuccessWithoutARun) {
  auto r = run_et_per_file({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->updated, 0u);
  EXPECT_EQ(r->stdout_, "");
  EXPECT_EQ(r->stderr_, "");
  EXPECT_TRUE(r->failed.empty());
}

TEST(BatchRunner, EachFileIsJudgedByWhatExifToolSaidAboutIt) {
  testing::TempHome home;
  fs::path dir = home.root() / "job";
  fs::create_directories(dir);
  fs::path good = dir / "good.jpg", same = dir / "same.jpg", undefined = dir / "undefined.jpg";
  fs::path missing = dir / "missing.jpg", raw = dir / "IMG_1.jpg", sidecar = dir / "IMG_1.XMP";
  for (const auto& p : {good, same, undefined, raw}) ASSERT_TRUE(write_jpeg(p));
  // A sidecar to rewrite in place, made from the picture.
  ASSERT_TRUE(run_et({"-o", et_path(sidecar.string()), "-XMP-dc:Title=old", raw.string()}));
  ASSERT_TRUE(fs::exists(sidecar));

  std::vector<EtItem> items{
      {good.string(), {"-XMP-dc:Title=Good"}},
      {same.string(), {"-XMP-dc:Creator="}},  // nothing to remove: "unchanged"
      {undefined.string(), {"-XMP-dc:Title=x", "-XMP-dc:NoSuchTag=y"}},
      {missing.string(), {"-XMP-dc:Title=x"}},
      {sidecar.string(), {"-XMP-dc:Title=New"}},
  };
  auto r = run_et_per_file(items);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  std::vector<FileProblem> expected{
      {undefined.string(), "Warning: Tag 'XMP-dc:NoSuchTag' is not defined"},
      {missing.string(), "Error: File not found"},
  };
  EXPECT_EQ(r->failed, expected);
  EXPECT_EQ(r->updated, 3u) << r->stdout_;  // good, undefined (its Title) and the sidecar
  for (const std::string* text : {&r->stdout_, &r->stderr_}) {
    EXPECT_EQ(text->find("@@quenwick-section@@"), std::string::npos) << *text;
  }

  EXPECT_EQ(read_tags(good, {"-XMP-dc:Title"}).value("Title", std::string()), "Good");
  EXPECT_EQ(read_tags(sidecar, {"-XMP-dc:Title"}).value("Title", std::string()), "New");
  EXPECT_TRUE(fs::exists(dir / "good.jpg_original"));  // pictures keep ExifTool's backup
  EXPECT_FALSE(fs::exists(dir / "IMG_1.XMP_original"));  // sidecars are rewritten without one
}

TEST(BatchRunner, AFileExifToolWouldWaitOnFailsAloneAndTheOthersRun) {
  testing::TempHome home;
  fs::path pipe = home.root() / "a.jpg", pic = home.root() / "b.jpg", source = home.root() / "c.jpg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(write_jpeg(pic));
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  auto r = run_et_per_file({{pipe.string(), {"-XMP-dc:Title=a"}},
                            {pic.string(), {"-XMP-dc:Title=b"}},
                            {pic.string(), {"-tagsfromfile", source.string(), "-XMP-dc:Title"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->updated, 1u) << r->stdout_;
  const std::string refused = " is a pipe, a socket or a device, not a file; Quenwick doesn't hand it to ExifTool.";
  std::vector<FileProblem> expected{{pipe.string(), pipe.string() + refused}, {pic.string(), source.string() + refused}};
  EXPECT_EQ(r->failed, expected);
  EXPECT_EQ(read_tags(pic, {"-XMP-dc:Title"})["Title"], "b");
}

TEST(BatchRunner, OneItemsArgumentErrorFailsTheWholeCall) {
  auto r = run_et_per_file({{"/photos/a.jpg", {"-XMP-dc:Title=a"}}, {"/photos/b.jpg", {"-XMP-dc:Title=line\nbreak"}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An argument contained a line break.");
}

TEST(BatchText, SplittingSections) {
  const std::string text =
      "one\n"
      "@@quenwick-section@@0\n"
      "  two  \n"
      "three\r\n"
      "   @@quenwick-section@@+1  \n"
      "@@quenwick-section@@x\n"   // no number: an ordinary line
      "@@quenwick-section@@7\n"   // not an item: its lines are dropped
      "late\n"
      "@@quenwick-section@@0\n"   // a marker seen again replaces the section
      "after the last marker\n";
  auto sections = split_sections(text, 3);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0], "late\n");
  EXPECT_EQ(sections[1], "  two  \nthree\n");
  EXPECT_EQ(sections[2], "");
  EXPECT_EQ(strip_markers(text), "one\n  two  \nthree\nlate\nafter the last marker");
  EXPECT_EQ(strip_markers("a\n @@quenwick-section@@\nb\n@@quenwick-section@@12\n"), "a\nb");
}

TEST(BatchText, JudgingSections) {
  struct Case {
    std::string out, err;
    std::string message;  // empty: the item succeeded
  };
  const std::vector<Case> cases{
      {"    1 image files updated\n", "", ""},
      {"    0 image files updated\n    1 image files unchanged\n", "", ""},
      {"", "", "ExifTool didn't update this file."},
      {"    0 image files updated\n", "", "ExifTool didn't update this file."},
      {"    0 image files updated\n    1 files weren't updated due to errors\n", "", "ExifTool didn't update this file."},
      {"", "\n  Error: Not a valid JPG (looks more like a PNG) - /photos/a.jpg  \n", "Error: Not a valid JPG (looks more like a PNG)"},
      {"", "Warning: x\nError: Bad format - in a path that isn't one\n", "Error: Bad format - in a path that isn't one"},
      {"    1 image files updated\n", "Warning: Tag 'Foo' is not defined \n", "Warning: Tag 'Foo' is not defined"},
      {"    1 image files updated\n", "Warning: Sorry, XMP-x:Y doesn't exist or isn't writable - /p/a.jpg\n",
       "Warning: Sorry, XMP-x:Y doesn't exist or isn't writable"},
      {"    1 image files updated\n", "Warning: [minor] Fixed it - /p/a.jpg\n", ""},
  };
  std::vector<std::string> paths, out, err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    paths.push_back("/photos/" + std::to_string(i) + ".jpg");
    out.push_back(cases[i].out);
    err.push_back(cases[i].err);
  }
  auto failed = section_failures(paths, out, err);
  std::vector<FileProblem> expected;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].message.empty()) expected.push_back({paths[i], cases[i].message});
  EXPECT_EQ(failed, expected);
}

TEST(BatchText, XmpPaths) {
  EXPECT_TRUE(is_xmp("/p/IMG_1.xmp"));
  EXPECT_TRUE(is_xmp("/p/IMG_1.XmP"));
  EXPECT_FALSE(is_xmp("/p/IMG_1.CR3"));
  EXPECT_FALSE(is_xmp("/p/IMG_1.xmpx"));
  EXPECT_FALSE(is_xmp("xmp"));
}

}  // namespace
}  // namespace quenwick_lib
