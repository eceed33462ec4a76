// Proxy names and the search for a raw clip's proxy in real folders.
#include "vedezad/proxy.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace quenwick_lib::vedezad {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

TEST(ProxyKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"A001C003_200101_R1AB_proxy", "a001c003_200101_r1ab"},
      {"C0001S03", "c0001"},
      {"Clip_PROXY", "clip"},
      {"clip_lowres_prx", "clip"},  // one pass takes several suffixes
      {"MVI_1234_001", "mvi_1234"},
      {"x_proxy_p", "x_proxy"},  // "_proxy" would leave fewer than 3 characters
      {"ab_proxy", "ab_proxy"},
      {"abc_proxy", "abc"},
      {"1s23", "1s23"},
      {"a1s23", "a1"},
      {"abS12", "abs12"},  // no digit before the s
      {"clipproxy", "clipproxy"},
      {"clip__proxy", "clip_"},
      {"A001_proxy_001", "a001"},  // passes until nothing changes
  };
  for (const auto& [stem, key] : cases) EXPECT_EQ(proxy_key(stem), key) << stem;
}

TEST(FindProxy, ProxyFoldersFirstThenTheClipsFolderThenItsParent) {
  TempDir dir("proxy");
  const auto clip = dir / "card/A001.R3D";
  write_file(clip, "raw");
  write_file(dir / "card/A001.mov", "beside");
  write_file(dir / "Proxy/A001_proxy.mov", "proxy folder beside the card");
  EXPECT_EQ(find_proxy(clip), dir / "Proxy/A001_proxy.mov");

  std::filesystem::remove_all(dir / "Proxy");
  EXPECT_EQ(find_proxy(clip), dir / "card/A001.mov");

  // Of two names in one folder the first by path wins (byte order: "P" before "p").
  std::filesystem::remove(dir / "card/A001.mov");
  write_file(dir / "card/sub/A001_proxy.mov", "x");
  write_file(dir / "card/sub/A001_Proxy.MP4", "x");
  EXPECT_EQ(find_proxy(clip), dir / "card/sub/A001_Proxy.MP4");
}

TEST(FindProxy, FilesThatAreNeverProxies) {
  TempDir dir("proxy");
  const auto clip = dir / "card/A001.mxf";
  write_file(clip, "raw");
  write_file(dir / "card/._A001.mov", "resource fork");
  write_file(dir / "card/B002.mp4", "another clip");
  write_file(dir / "card/A001.wav", "not a picture file");
  std::filesystem::create_directories(dir / "card/A001_proxy.mov");  // a folder
  EXPECT_EQ(find_proxy(clip), std::nullopt);  // nor is the clip itself, though it is an .mxf
  EXPECT_EQ(find_proxy("A001.mxf"), std::nullopt);
  EXPECT_EQ(find_proxy(dir / "gone/A001.braw"), std::nullopt);
}

}  // namespace
}  // namespace quenwick_lib::vedezad
