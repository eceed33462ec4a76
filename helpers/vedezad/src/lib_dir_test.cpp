// Where the camera makers' libraries are looked for.
#include "lib_dir.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenwick_vedezad {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// The files are added one at a time so that each step changes the answer for one reason: first the
// order of the folders for the same library, then RED's library outranking Blackmagic's in an
// earlier folder.
TEST(LibDir, TheFirstFolderWithRedsLibraryElseBlackmagicsElseTheFirst) {
  TempDir dir("vedezad-libs");
  // Laid out as installed: prefix/share/quenwick/resources/vedezad/quenwick-vedezad.
  const std::string helper = (dir / "prefix/share/quenwick/resources/vedezad").string();
  fs::create_directories(helper);
  const std::string installed = helper + "/../../../../lib/quenwick";
  const std::string beside = helper + "/../lib";
  // No candidate holds a library yet, so the first is returned even though its folder doesn't
  // exist.
  EXPECT_EQ(libDirIn(helper), installed);

  write_file(fs::path(helper) / std::string(kBrawLibraryName), "");
  EXPECT_EQ(libDirIn(helper), helper);
  // The helper's folder still holds the same library, but the folder beside it comes earlier in
  // the list.
  write_file(fs::path(beside) / std::string(kBrawLibraryName), "");
  EXPECT_EQ(libDirIn(helper), beside);
  write_file(fs::path(helper) / std::string(kR3dLibraryName), "");
  EXPECT_EQ(libDirIn(helper), helper);  // RED's library counts first, wherever it is
  write_file(fs::path(installed) / std::string(kR3dLibraryName), "");
  EXPECT_EQ(libDirIn(helper), installed);
}

TEST(LibDir, TheEnvironmentNamesTheFolderUnchecked) {
  ASSERT_EQ(::setenv("QUENWICK_VEDEZAD_LIBS", "/no/such/folder", 1), 0);
  EXPECT_EQ(libDir(), "/no/such/folder");
  // A variable set to empty text counts as unset and falls through to the search.
  ASSERT_EQ(::setenv("QUENWICK_VEDEZAD_LIBS", "", 1), 0);
  EXPECT_EQ(libDir(), libDirIn(exeFolder()));
  ASSERT_EQ(::unsetenv("QUENWICK_VEDEZAD_LIBS"), 0);
  EXPECT_EQ(exeFolder(), fs::canonical("/proc/self/exe").parent_path().string());
}

}  // namespace
}  // namespace quenwick_vedezad
