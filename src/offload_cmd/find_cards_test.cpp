// Finding cards in fixture trees: the folder itself a card, media tests, depth, skipped folders,
// order, the cap and a link loop.
#include "offload_cmd/find_cards.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib::offload_cmd {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace fs = std::filesystem;

// Results as paths relative to the root, so that expectations don't depend on the temporary
// folder's name.
std::vector<std::string> names_found(const fs::path& root) {
  std::vector<FoundCard> found;
  find_cards::walk(root, find_cards::kDepth, found);
  std::vector<std::string> out;
  for (const auto& f : found) out.push_back(fs::path(f.path).lexically_relative(root).string());
  return out;
}

TEST(FindCards, TheFolderItselfACardIsTheOnlyResult) {
  TempDir dir;
  fs::create_directories(dir / "DCIM/100CANON");
  // This folder would be a result of its own if the walk went on below a card.
  write_file(dir / "sub/clip.mov", "x");
  std::vector<FoundCard> found;
  find_cards::walk(dir.path(), find_cards::kDepth, found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, dir.path().string());
  EXPECT_EQ(found[0].name, dir.path().filename().string());
}

TEST(FindCards, MediaFilesDepthSkippedFoldersAndOrder) {
  TempDir dir;
  write_file(dir / "b/clip.MOV", "x");
  // No dot: the whole name is taken as the extension, so "a" is found.
  write_file(dir / "a/mov", "x");
  // Neither a hidden media file nor, below, a folder with a media name makes its parent a card.
  write_file(dir / "hidden/.hidden.mov", "x");
  fs::create_directories(dir / "folder/x.mov");
  // Folder "2" is tested with no depth left, the last level reached; in "deeper" the file lies one
  // level lower.
  write_file(dir / "deep/1/2/found.jpg", "x");
  write_file(dir / "deeper/1/2/3/lost.jpg", "x");
  for (const char* skipped : {"ascmhl", "Quenwick Offload", ".Trash", "$RECYCLE.BIN", "System Volume Information"})
    write_file(dir / skipped / "sub/A.MOV", "x");
  // Only the exact lower case name is skipped, so this one is found.
  write_file(dir / "case/Ascmhl/A.MOV", "x");
  fs::create_directories(dir / "loop");
  // A link to its own parent: the walk must end by depth and add nothing.
  fs::create_directory_symlink(dir / "loop", dir / "loop/again");
  fs::create_directories(dir / "linked");
  // Links to folders are followed, so the card "b" shows under both paths.
  fs::create_directory_symlink(dir / "b", dir / "linked/to-b");
  EXPECT_EQ(names_found(dir.path()), (std::vector<std::string>{"a", "b", "case/Ascmhl", "deep/1/2", "linked/to-b"}));
}

TEST(FindCards, AtMost200AndNothingForAMissingFolderOverTheBridge) {
  TempDir dir;
  // Five more than the cap, each a card by its DCIM folder.
  for (int i = 0; i < 205; ++i) fs::create_directories(dir / fmt::format("r{:03}/DCIM", i));
  EXPECT_EQ(names_found(dir.path()).size(), 200u);

  testing::TempHome home;
  testing::AppWith app{register_offload_more_commands};
  auto got = testing::call(app, "offload_find_cards", {{"path", (dir / "missing").string()}});
  ASSERT_TRUE(got) << got.error();
  // A folder that can't be listed gives an empty list, not an error.
  EXPECT_EQ(*got, Json::array());
  got = testing::call(app, "offload_find_cards", {{"path", dir.path().string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)[0]["name"], "r000");
  // A relative path is refused before any search.
  EXPECT_EQ(testing::call(app, "offload_find_cards", {{"path", "card"}}).error(), "Not a full file path: card");
}

}  // namespace
}  // namespace quenwick_lib::offload_cmd
