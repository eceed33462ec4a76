// Copying selects into a folder: names from the frames' stems with the next free number, a
// file that is there never replaced, sources that can't be copied passed over, and a copy cut
// short by the system removed rather than left as a truncated JPEG.
#include "picker/selects.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>

#include "in_child.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::picker {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::names_in;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

class Selects : public ::testing::Test {
 protected:
  std::string preview(const std::string& name, const std::string& bytes) {
    write_file(dir_ / "previews" / name, bytes);
    return (dir_ / "previews" / name).string();
  }
  TempDir dir_{"selects"};
  fs::path dest_ = dir_ / "exports/Selects 4★+";
};

TEST_F(Selects, NamesComeFromTheFramesStemsWithTheNextFreeNumber) {
  const auto a = preview("IMG_0042_CR3_1a2b3c.jpg", "a"), b = preview("IMG_0042_NEF_1a2b3c.jpg", "b");
  auto n = copy_selects({{a, "IMG_0042.CR3"}, {b, "/card/DCIM/IMG_0042.NEF"}}, dest_);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(names_in(dest_), (std::vector<std::string>{"IMG_0042 2.jpg", "IMG_0042.jpg"}));
  EXPECT_EQ(read_file(dest_ / "IMG_0042.jpg"), "a");
  EXPECT_EQ(read_file(dest_ / "IMG_0042 2.jpg"), "b");

  // With both there, the next goes to " 3"; neither is touched.
  n = copy_selects({{b, "IMG_0042.ARW"}}, dest_);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(read_file(dest_ / "IMG_0042 3.jpg"), "b");
  EXPECT_EQ(read_file(dest_ / "IMG_0042.jpg"), "a");

  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"12:30 take/1.CR3", "1.jpg"},     {"12:30 take.CR3", "1230 take.jpg"},  {"Zebra été.HEIC", "Zebra été.jpg"},
      {"archive.tar.gz", "archive.tar.jpg"}, {"noext", "noext.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(select_base(c.name) + ".jpg", c.file) << c.name;
}

TEST_F(Selects, AFileOrLinkAtTheNameIsNeverReplaced) {
  const auto a = preview("a.jpg", "new");
  write_file(dest_ / "IMG_1.jpg", "kept");
  // A link to somewhere else, even one that points nowhere, holds its name too.
  fs::create_symlink(dir_ / "elsewhere.jpg", dest_ / "IMG_1 2.jpg");
  auto n = copy_selects({{a, "IMG_1.CR3"}}, dest_);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(read_file(dest_ / "IMG_1.jpg"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.jpg"));
  EXPECT_EQ(read_file(dest_ / "IMG_1 3.jpg"), "new");
}

TEST_F(Selects, SourcesThatCantBeCopiedArePassedOver) {
  const auto a = preview("a.jpg", "a");
  fs::create_directories(dir_ / "previews/folder.jpg");
  auto n = copy_selects({{(dir_ / "gone.jpg").string(), "gone.CR3"}, {(dir_ / "previews/folder.jpg").string(), "f.CR3"}, {a, "a.CR3"}},
                        dest_);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(names_in(dest_), std::vector<std::string>{"a.jpg"});

  // No items: the folder is made, nothing copied.
  const fs::path empty = dir_ / "deep/er/Selects 5★+";
  EXPECT_EQ(*copy_selects({}, empty), 0u);
  EXPECT_TRUE(fs::is_directory(empty));

  // A folder that can't be made: the system's text, nothing copied.
  write_file(dir_ / "plain", "x");
  EXPECT_EQ(copy_selects({{a, "a.CR3"}}, dir_ / "plain/sub").error(), "Not a directory (os error 20)");
}

TEST_F(Selects, ACopyCutShortIsRemovedAndNotCounted) {
  const auto big = preview("big.jpg", std::string(64 * 1024, 'b')), small = preview("small.jpg", std::string(100, 's'));
  // A child whose files can't grow past 16 KiB: the big copy fails with EFBIG half way.
  const std::string out = quenwick_base::testing::in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {16 * 1024, 16 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    auto n = copy_selects({{big, "IMG_1.CR3"}, {small, "IMG_2.CR3"}}, dest_);
    return n ? std::to_string(*n) : n.error();
  });
  EXPECT_EQ(out, "1");
  EXPECT_EQ(names_in(dest_), std::vector<std::string>{"IMG_2.jpg"});
  EXPECT_EQ(read_file(dest_ / "IMG_2.jpg"), std::string(100, 's'));
}

}  // namespace
}  // namespace quenwick_lib::picker
