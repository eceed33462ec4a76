// Finding art-cmd over folders the test makes: fixed places first, then the candidates of the
// roots it is given, with the depth and order rules of the search.
#include "arri/find.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenwick_lib::arri {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

TEST(FindArtCmd, CandidateNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Arri-Tools", true},     {"ARRI Reference Tool", true}, {"my_art-cmd_build", true}, {"ART_CMD", true},
      {"ArriTools", false},     {"ARRIRAW", false},            {"arri", false},             {"Tools", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_candidate(name), want) << name;
}

TEST(FindArtCmd, FixedPlacesThenCandidatesOfTheRoots) {
  TempDir dir("arri");
  const fs::path bin = dir / "bin", apps = dir / "Applications", home_apps = dir / "home/Applications";
  write_file(apps / "ArriTools/art-cmd", "");            // no candidate
  write_file(apps / "ARRI Reference Tool/bin/art-cmd", "");
  write_file(home_apps / "Arri-Tools/art-cmd", "");
  fs::create_directories(bin);
  EXPECT_EQ(find_art_cmd({bin}, {apps, home_apps}), apps / "ARRI Reference Tool/bin/art-cmd");
  EXPECT_EQ(find_art_cmd({bin}, {home_apps}), home_apps / "Arri-Tools/art-cmd");
  write_file(bin / "art-cmd", "");
  EXPECT_EQ(find_art_cmd({dir / "missing", bin}, {apps}), bin / "art-cmd");
  // The program's own lookup names no root: only fixed places count.
  EXPECT_EQ(find_art_cmd({dir / "missing"}, {}), std::nullopt);
  EXPECT_EQ(find_art_cmd({}, {dir / "missing"}), std::nullopt);
}

TEST(FindArtCmd, SearchDepthAndOrder) {
  TempDir dir("arri");
  const fs::path c = dir.path();
  write_file(c / "four/1/2/3/art-cmd", "");    // four levels below: found
  write_file(c / "five/1/2/3/4/art-cmd", "");  // five: not
  write_file(c / "names/art-cmd.txt", "");
  write_file(c / "names/Art-Cmd", "");
  write_file(c / "order/a/art-cmd", "");
  write_file(c / "order/b/art-cmd", "");
  write_file(c / "order/z-art-cmd/art-cmd", "");
  write_file(c / "first/a/art-cmd", "");
  write_file(c / "first/art-cmd", "");  // a file before any sub-folder
  fs::create_directories(c / "link-to");
  write_file(c / "real/art-cmd", "");
  fs::create_directory_symlink(c / "real", c / "link-to/real");

  struct Case {
    const char* rel;
    std::optional<fs::path> want;
  } cases[] = {
      {"four", c / "four/1/2/3/art-cmd"},
      {"five", std::nullopt},
      {"names", std::nullopt},
      {"order", c / "order/a/art-cmd"},
      {"first", c / "first/art-cmd"},
      {"link-to", c / "link-to/real/art-cmd"},
      {"real/art-cmd", c / "real/art-cmd"},  // the file itself
      {"names/Art-Cmd", std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(search(c / k.rel, 4), k.want) << k.rel;
  EXPECT_EQ(search(c / "first", 0), std::nullopt);
}

}  // namespace
}  // namespace quenwick_lib::arri
