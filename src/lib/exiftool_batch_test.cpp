/*
 * Tests the batch runner at three levels. The runner tests hand real pictures, sidecars and pipes
 * to `run_et_per_file` and read the tags back from disk. The text tests feed fixed strings to the
 * functions that split and judge ExifTool's output. The spread tests check how items are shared
 * out among runs, and that four processes leave the same result as one. Tests that need files make
 * them in a `TempHome` of their own.
 */
#include "lib/exiftool_batch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "lib/exiftool_testing.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {

// GoogleTest finds this through the argument's namespace and uses it to print a `FileProblem` when
// a comparison fails, so it must stay in `quenwick_lib`, outside the unnamed namespace.
void PrintTo(const FileProblem& p, std::ostream* os) { *os << "{" << p.path << ": " << p.message << "}"; }

namespace {

namespace fs = std::filesystem;
using testing::read_tags;
using testing::write_jpeg;

// Without items there are no runs to start, so the empty, successful result comes back as it was
// set up.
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
  // missing.jpg is left out on purpose, and the sidecar is made by the next step.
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
  // Only two of the five items fail. The "unchanged" item counts as a success, while the undefined
  // tag is a failure although the same item's Title was written; that item is therefore both in
  // this list and in the count of 3.
  std::vector<FileProblem> expected{
      {undefined.string(), "Warning: Tag 'XMP-dc:NoSuchTag' is not defined"},
      {missing.string(), "Error: File not found"},
  };
  EXPECT_EQ(r->failed, expected);
  EXPECT_EQ(r->updated, 3u) << r->stdout_;  // good, undefined (its Title) and the sidecar
  for (const std::string* text : {&r->stdout_, &r->stderr_}) {
    EXPECT_EQ(text->find("@@quenwick-section@@"), std::string::npos) << *text;
  }

  // The empty default makes an absent Title fail the comparison.
  EXPECT_EQ(read_tags(good, {"-XMP-dc:Title"}).value("Title", std::string()), "Good");
  EXPECT_EQ(read_tags(sidecar, {"-XMP-dc:Title"}).value("Title", std::string()), "New");
  EXPECT_TRUE(fs::exists(dir / "good.jpg_original"));  // pictures keep ExifTool's backup
  EXPECT_FALSE(fs::exists(dir / "IMG_1.XMP_original"));  // sidecars are rewritten without one
}

TEST(BatchRunner, AFileExifToolWouldWaitOnFailsAloneAndTheOthersRun) {
  testing::TempHome home;
  fs::path pipe = home.root() / "a.jpg", pic = home.root() / "b.jpg", source = home.root() / "c.jpg";
  // Opening a pipe for reading waits until something opens it for writing, and nothing here does.
  // A pipe handed on to ExifTool would hang the test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ASSERT_TRUE(write_jpeg(pic));
  ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
  // The pipe is the first item's own file but only the tag source of the third, so both the path
  // and the arguments have to be checked.
  auto r = run_et_per_file({{pipe.string(), {"-XMP-dc:Title=a"}},
                            {pic.string(), {"-XMP-dc:Title=b"}},
                            {pic.string(), {"-tagsfromfile", source.string(), "-XMP-dc:Title"}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->updated, 1u) << r->stdout_;
  const std::string refused = " is a pipe, a socket or a device, not a file; Quenwick doesn't hand it to ExifTool.";
  // The failure carries the item's path, while the message names the refused file. For the third
  // item these differ: b.jpg fails because of c.jpg.
  std::vector<FileProblem> expected{{pipe.string(), pipe.string() + refused}, {pic.string(), source.string() + refused}};
  EXPECT_EQ(r->failed, expected);
  // The second item wrote "b", and the refused third item left it alone.
  EXPECT_EQ(read_tags(pic, {"-XMP-dc:Title"})["Title"], "b");
}

// A bad argument isn't a failure of its item alone: the call returns an error, with no result for
// the first item either.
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
  // Asks for three sections although the text has no marker 2, so that an item without a marker is
  // covered as well.
  auto sections = split_sections(text, 3);
  ASSERT_EQ(sections.size(), 3u);
  // Marker 0 first stores "one", then its second appearance replaces that with "late". The line
  // before marker 7 went away with that section and doesn't turn up here.
  EXPECT_EQ(sections[0], "late\n");
  // "+1" reads as 1, the spaces around "two" are kept, and the carriage return after "three" is
  // gone.
  EXPECT_EQ(sections[1], "  two  \nthree\n");
  EXPECT_EQ(sections[2], "");
  // The line ending in "x" is missing here although `split_sections` takes it for ordinary text:
  // stripping looks at the prefix alone, not at a number. The text after the last marker is kept.
  EXPECT_EQ(strip_markers(text), "one\n  two  \nthree\nlate\nafter the last marker");
  EXPECT_EQ(strip_markers("a\n @@quenwick-section@@\nb\n@@quenwick-section@@12\n"), "a\nb");
}

TEST(BatchText, JudgingSections) {
  struct Case {
    std::string out, err;
    std::string message;  // empty: the item succeeded
  };
  // The cases cover success by count and by "unchanged", failure without any message, an error
  // with and without a path to cut off, warnings that fail an item despite a count of 1, and a
  // minor warning that doesn't.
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
  // All cases go through one call, so this also checks that failures come in path order and that
  // successes between them leave no gap.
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
  // The last four characters are "xmpx", without the dot; the next path is shorter than four
  // characters.
  EXPECT_FALSE(is_xmp("/p/IMG_1.xmpx"));
  EXPECT_FALSE(is_xmp("xmp"));
}

}  // namespace
}  // namespace quenwick_lib

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

// How a batch is cut into runs: only long batches, at most the processes given, in item order,
// and items naming one file (by any spelling, or as the file another item makes) in one run.
TEST(BatchSpread, LongBatchesOnlyAndOneFileInOneRun) {
  testing::TempHome home;
  const fs::path dir = home.root();
  // With 6 items per run this is 28, which four runs share evenly as 7 each.
  constexpr int kFiles = 4 * static_cast<int>(kItemsPerRun) + 4;
  // The files must exist, because only then are they compared by device and inode.
  for (int i = 0; i < kFiles; ++i) std::ofstream(dir / ("f" + std::to_string(i) + ".jpg")) << "x";
  auto file = [&](int i) { return (dir / ("f" + std::to_string(i) + ".jpg")).string(); };
  auto items = [&](std::size_t n) {
    std::vector<std::vector<std::string>> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back({file(static_cast<int>(i))});
    return v;
  };
  auto sizes = [](const std::vector<std::vector<std::size_t>>& runs) {
    std::vector<std::size_t> s;
    for (const auto& r : runs) s.push_back(r.size());
    return s;
  };
  const std::size_t k = kItemsPerRun;
  EXPECT_EQ(sizes(spread_over_runs(items(0), 4)), std::vector<std::size_t>{});
  // 11 items are one short of two runs of 6, so they stay together although four processes are
  // allowed.
  EXPECT_EQ(sizes(spread_over_runs(items(2 * k - 1), 4)), std::vector<std::size_t>{2 * k - 1});
  EXPECT_EQ(sizes(spread_over_runs(items(2 * k), 4)), (std::vector<std::size_t>{k, k}));
  EXPECT_EQ(sizes(spread_over_runs(items(4 * k + 4), 4)), (std::vector<std::size_t>{k + 1, k + 1, k + 1, k + 1}));
  EXPECT_EQ(sizes(spread_over_runs(items(4 * k + 4), 1)), std::vector<std::size_t>{4 * k + 4});
  // The second run begins at item 6, which shows that runs take neighbouring items instead of
  // dealing them out in turn.
  EXPECT_EQ(spread_over_runs(items(2 * k), 2)[1].front(), k);

  // An item names f3 through another spelling, another writes a sidecar item 2 rewrites, and
  // the last is f0 again: each goes with the item it shares a file with, which keeps its place.
  auto shared = items(kFiles);
  // Item 18 reaches f3.jpg through "./"; as the file exists, its inode makes the two meet.
  shared[kFiles - 10] = {(dir / "." / "f3.jpg").string()};
  // f31%.xmp isn't on disk, so items 19 and 2 can meet only through the path as written.
  shared[kFiles - 9] = {file(kFiles - 9), (dir / "f31%.xmp").string()};
  shared[2] = {(dir / "f31%.xmp").string()};
  shared[kFiles - 1] = {file(0)};
  auto runs = spread_over_runs(shared, 4);
  // The groups {0, 27}, {2, 19} and {3, 18} with item 1 fill the first run with 7 items. Items 4
  // to 10, 11 to 17 and 20 to 26 make the other three.
  ASSERT_EQ(runs.size(), 4u);
  auto run_of = [&](std::size_t item) {
    for (std::size_t r = 0; r < runs.size(); ++r)
      if (std::find(runs[r].begin(), runs[r].end(), item) != runs[r].end()) return r;
    // An item found in no run gives `runs.size()`, so two lost items would compare equal; the
    // count of listed items below covers that.
    return runs.size();
  };
  EXPECT_EQ(run_of(kFiles - 10), run_of(3));
  EXPECT_EQ(run_of(kFiles - 9), run_of(2));
  EXPECT_EQ(run_of(kFiles - 1), run_of(0));
  std::size_t listed = 0;
  for (const auto& r : runs) {
    // The first run is filled as 0, 27, 1, 2, 19, 3, 18 and must come out in ascending order.
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end()));
    listed += r.size();
  }
  EXPECT_EQ(listed, static_cast<std::size_t>(kFiles));
  // "/x" inside the Subject argument isn't taken for a file, since the argument itself begins with
  // "-".
  EXPECT_EQ(files_of_item(EtItem{"/a/b.ARW", {"-o", "/a/100%%/b.xmp", "-XMP-dc:Subject=/x"}}),
            (std::vector<std::string>{"/a/b.ARW", "/a/100%/b.xmp"}));
}

// A batch of a hundred pictures, a sidecar, a missing file and one picture written by two items,
// spread over four processes and run as one: the same failures in the same order, the same
// count, the same tags in every file (both keywords of the picture written twice, in order),
// and the same backups.
TEST(BatchSpread, FourProcessesWriteWhatOneWrites) {
  testing::TempHome home;
  // Builds the same 103 items in a folder of its own for each call, so the two results can be
  // compared file by file.
  auto batch = [&](const fs::path& dir) {
    fs::create_directories(dir);
    EXPECT_TRUE(testing::write_jpeg(dir / "p00.jpg"));
    std::vector<EtItem> items;
    for (int i = 0; i < 100; ++i) {
      fs::path p = dir / fmt::format("p{:02}.jpg", i);
      // p00.jpg is the pattern for the others and is already there, so it isn't copied onto
      // itself.
      if (i) fs::copy_file(dir / "p00.jpg", p);
      items.push_back({p.string(), {fmt::format("-XMP-dc:Subject+=k{}", i)}});
    }
    EXPECT_TRUE(run_et({"-o", et_path((dir / "side.xmp").string()), "-XMP-dc:Title=old", (dir / "p00.jpg").string()}));
    // The sidecar and the missing file go in among the pictures, so failures and counts must be
    // matched to items across uneven positions.
    items.insert(items.begin() + 5, EtItem{(dir / "side.xmp").string(), {"-XMP-dc:Title=new"}});
    items.insert(items.begin() + 60, EtItem{(dir / "missing.jpg").string(), {"-XMP-dc:Subject+=x"}});
    // Item 102 writes p03.jpg again, far from item 3, so an even cut by position would put the two
    // in different runs.
    items.push_back({(dir / "p03.jpg").string(), {"-XMP-dc:Subject+=again"}});
    return items;
  };
  const fs::path one_dir = home.root() / "one", four_dir = home.root() / "four";
  auto one = run_et_per_file(batch(one_dir), 1);
  auto four = run_et_per_file(batch(four_dir), 4);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(four) << four.error();
  // 100 pictures, the sidecar and the second write of p03.jpg; the missing file adds nothing.
  EXPECT_EQ(one->updated, 102u);
  EXPECT_EQ(four->updated, one->updated);
  EXPECT_FALSE(four->ok);
  ASSERT_EQ(four->failed.size(), 1u);
  ASSERT_EQ(one->failed.size(), 1u);
  // The two batches live in different folders, so the path is checked against its own folder and
  // only the message against the single run.
  EXPECT_EQ(four->failed[0].path, (four_dir / "missing.jpg").string());
  EXPECT_EQ(four->failed[0].message, one->failed[0].message);
  EXPECT_EQ(four->stdout_.find(kSectionPrefix), std::string::npos);
  for (int i = 0; i < 100; ++i) {
    const std::string name = fmt::format("p{:02}.jpg", i);
    EXPECT_EQ(testing::read_tags(four_dir / name, {"-XMP-dc:Subject"}).value("Subject", Json()),
              testing::read_tags(one_dir / name, {"-XMP-dc:Subject"}).value("Subject", Json()))
        << name;
    EXPECT_TRUE(fs::exists(four_dir / (name + "_original"))) << name;
  }
  // Both keywords, in this order, show that the two writes ran one after the other and neither was
  // lost.
  EXPECT_EQ(testing::read_tags(four_dir / "p03.jpg", {"-XMP-dc:Subject"})["Subject"], (Json{"k3", "again"}));
  EXPECT_EQ(testing::read_tags(four_dir / "side.xmp", {"-XMP-dc:Title"})["Title"], "new");
  EXPECT_FALSE(fs::exists(four_dir / "side.xmp_original"));
}

}  // namespace
}  // namespace quenwick_lib
