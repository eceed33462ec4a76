// Identification through LibRaw of files the tests build, and the small text rules.
#include "quenwick_rawdecode/rawdecode.hpp"

#include <gtest/gtest.h>

#include "quenwick_rawdecode/adapter.hpp"
#include "raw_fixtures.hpp"

namespace quenwick_rawdecode {
namespace {

// No size is passed, so the expected 64 × 64 is the fixture's default.
TEST(Identify, ADngFromTheTestWriter) {
  auto info = identify(testing::cfa_dng({.make = "Quenwick", .model = "Test DNG", .serial = "DNG0042"}));
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->make, "Quenwick");
  EXPECT_EQ(info->model, "Test DNG");
  EXPECT_EQ(info->serial, "DNG0042");
  EXPECT_EQ(info->width, 64u);
  EXPECT_EQ(info->height, 64u);
}

TEST(Identify, NotARawGivesLibRawsText) {
  const std::string jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00" + std::string(200, '\0');
  for (const std::string& bytes : {jpeg, std::string()}) {
    auto info = identify(bytes);
    ASSERT_FALSE(info);
    // Only the prefix is compared, so the test holds whichever code LibRaw picks for each input.
    EXPECT_TRUE(info.error().starts_with("LibRaw: ")) << info.error();
  }
}

TEST(Identify, TextRules) {
  // The cut at the NUL comes before the trim: " Ab " is left, then "Ab", and "xyz" never shows.
  char field[8] = {' ', 'A', 'b', ' ', '\0', 'x', 'y', 'z'};
  EXPECT_EQ(cstr(field, sizeof field), "Ab");
  char full[4] = {'a', 'b', 'c', 'd'};  // no NUL: the first n bytes
  EXPECT_EQ(cstr(full, 3), "abc");
  // 0xFF can't occur in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD.
  char bad[4] = {'\xff', 'o', 'k', '\0'};
  EXPECT_EQ(cstr(bad, 4), "\xEF\xBF\xBDok");

  EXPECT_EQ(ext_of("/a/B.IIQ"), "iiq");
  EXPECT_EQ(ext_of("/a/b.tar.EiP"), "eip");
  EXPECT_EQ(ext_of("/a/README"), "");
  EXPECT_EQ(ext_of("/a/.hidden"), "");

  // "Unsufficient" is LibRaw's own spelling; correcting it here would break the match.
  EXPECT_EQ(err_text(kQzNoMemory), "LibRaw: Unsufficient memory");
  EXPECT_EQ(err_text(kQzUnspecified), "LibRaw: Unspecified error");
}

}  // namespace
}  // namespace quenwick_rawdecode
