#include "lib/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

TEST(AbsPaths, FirstOffenderNamed) {
  EXPECT_TRUE(abs_paths(std::vector<std::string>{}));
  EXPECT_TRUE(abs_paths(std::vector<std::string>{"/a", "/b c"}));
  EXPECT_EQ(abs_paths(std::vector<std::string>{"/a", "b", "c"}).error(), "Not a full file path: b");
  EXPECT_EQ(abs_path("/a\nb").error(), "Not a full file path: /a\nb");
  EXPECT_EQ(abs_path("/a\rb").error(), "Not a full file path: /a\rb");
  EXPECT_EQ(abs_path("").error(), "Not a full file path: ");
}

TEST(Paths, TempDirNamesAreFresh) {
  auto a = temp_dir("scan"), b = temp_dir("scan");
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.filename().string().starts_with("quenwick-scan-" + std::to_string(::getpid()) + "-"));
  EXPECT_FALSE(fs::exists(a));
}

}  // namespace
}  // namespace quenwick_lib
