/*
 * Exercises the message splitter with a table of lines, and the tool, resource and work folder
 * lookups against real files, links and environment values. The file-based tests build their
 * layout in a temporary folder through touch, and mode_of reads permissions back to show what a
 * lookup changed. Some expectations are worked out from the machine at run time, since installed
 * tools and the build layout differ between machines.
 */
#include "temp_dir.hpp"
#include "platform/tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

using TempFolder = quenwick_base::testing::TempDir;

// The mode is set by a separate chmod because the umask can clear bits when the stream creates the
// file.
void touch(const fs::path& p, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
  ::chmod(p.c_str(), mode);
}

// Masks off the file type bits, so the result compares directly with a value such as 0755.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(SplitMessagePath, TheFirstDashBeforeAnAbsolutePathSplits) {
  struct Case {
    const char* line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  // In "Warning: a - b - /x/y - z.jpg" the first separator is followed by "b" and passed over, the
  // second by "/x/y" and taken; the third then stays in the path.
  const Case cases[] = {
      {"Warning: Bad MakerNotes directory - /cards/A001/IMG_0001.CR3",
       std::pair{"Warning: Bad MakerNotes directory", "/cards/A001/IMG_0001.CR3"}},
      {"Error: File not found - relative/name.jpg", std::nullopt},
      {"Warning: a - b - /x/y - z.jpg", std::pair{"Warning: a - b", "/x/y - z.jpg"}},
      {"Warning: old - relative - /abs", std::pair{"Warning: old - relative", "/abs"}},
      {"Error: bad \t - C:\\photos\\a.jpg", std::pair{"Error: bad", "C:\\photos\\a.jpg"}},
      {"Error: x - d:/a.jpg", std::pair{"Error: x", "d:/a.jpg"}},
      {"Error: x - \\\\server\\share\\a.jpg", std::pair{"Error: x", "\\\\server\\share\\a.jpg"}},
      {" - /only/a/path", std::pair{"", "/only/a/path"}},
      {"Error: x - 1:/a", std::nullopt},
      {"Error: x - C:a", std::nullopt},
      {"Error: x -/a", std::nullopt},
      {"no separator at all", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = platform::split_message_path(c.line);
    if (!c.want) {
      EXPECT_FALSE(got) << c.line;
      continue;
    }
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(got->message, c.want->first) << c.line;
    EXPECT_EQ(got->path, c.want->second) << c.line;
  }
}

TEST(MediaTool, AShippedToolIsAnsweredAndMadeExecutable) {
  TempFolder res;
  touch(res.path() / "ffmpeg" / "ffprobe", 0644);
  touch(res.path() / "ffmpeg" / "ffmpeg", 0700);
  auto probe = media_tool(res.path(), "ffprobe");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(*probe, (res.path() / "ffmpeg" / "ffprobe").string());
  // 0644 has no execute bit for anyone, so the lookup itself must have changed the mode.
  EXPECT_EQ(mode_of(*probe), 0755u);
  // One execute bit is enough: the permissions are left as they are.
  auto mpeg = media_tool(res.path(), "ffmpeg");
  ASSERT_TRUE(mpeg);
  EXPECT_EQ(mode_of(*mpeg), 0700u);
}

TEST(MediaTool, WithoutAShippedToolTheSystemsPlacesAreSearched) {
  TempFolder res;
  for (const char* tool : {"ffprobe", "ffmpeg"}) {
    fs::path expected;
    // Repeats the search order independently: the first place that holds the tool wins, and later
    // ones can't replace it.
    for (const auto& place : media_tool_places())
      if (expected.empty() && fs::exists(place / tool)) expected = place / tool;
    // Skipping leaves the whole test, so the check for a missing tool below isn't reached either.
    if (expected.empty()) GTEST_SKIP() << tool << " is not installed here";
    auto found = media_tool(res.path(), tool);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, expected.string());
    // An empty resources folder and no resources folder must lead to the same answer.
    EXPECT_EQ(media_tool(std::nullopt, tool), found);
  }
  auto missing = media_tool(res.path(), "ffprobe-quenwick-test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "ffprobe-quenwick-test wasn't found. Reinstall Quenwick, or install it: sudo apt install ffmpeg");
}

TEST(ResourcesDir, SetByTheEnvironmentElseBesideTheProgram) {
  setenv("QUENWICK_RESOURCES_DIR", "/opt/quenwick-test/resources", 1);
  EXPECT_EQ(platform::resources_dir(), fs::path("/opt/quenwick-test/resources"));
  // Set but empty, which must count as not set.
  setenv("QUENWICK_RESOURCES_DIR", "", 1);
  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path expected = fs::is_directory(exe_dir / "resources") ? exe_dir / "resources"
                                                              : (exe_dir / "../share/quenwick/resources").lexically_normal();
  EXPECT_EQ(platform::resources_dir(), expected);
  // The environment belongs to the whole process, so a value left here would reach later tests.
  unsetenv("QUENWICK_RESOURCES_DIR");
}

TEST(WorkDir, ByNameOrByTheKeywordStore) {
  TempFolder t;
  fs::create_directories(t.path() / "Quenwick previews");
  fs::create_directories(t.path() / "Selects");
  fs::create_directories(t.path() / "Linked");
  fs::create_directories(t.path() / "Dangling");
  touch(t.path() / "Selects" / "quenwick-keywords.json");
  fs::create_symlink(t.path() / "Selects" / "quenwick-keywords.json", t.path() / "Linked" / "quenwick-keywords.json");
  // The target gone.json is never created, so this link has the right name but leads nowhere.
  fs::create_symlink(t.path() / "gone.json", t.path() / "Dangling" / "quenwick-keywords.json");

  EXPECT_TRUE(is_work_dir(t.path() / "Quenwick previews", "Quenwick previews"));
  // This folder doesn't exist: the name alone decides, and the next check shows that its case
  // matters.
  EXPECT_TRUE(is_work_dir(t.path() / "nowhere", "Quenwick exports"));
  EXPECT_FALSE(is_work_dir(t.path() / "nowhere", "quenwick exports"));
  EXPECT_TRUE(is_work_dir(t.path() / "Selects", "Selects"));
  EXPECT_TRUE(is_work_dir(t.path() / "Linked", "Linked"));
  EXPECT_FALSE(is_work_dir(t.path() / "Dangling", "Dangling"));
  // The store lies one level down, in Selects, and must not mark the parent.
  EXPECT_FALSE(is_work_dir(t.path(), t.path().filename().string()));
}

}  // namespace
}  // namespace quenwick_lib
