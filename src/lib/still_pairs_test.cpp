/*
 * Checks the clock reading, the pairing rules and the still_pairs command with tables of inputs
 * and expected answers. The paths are plain text and name no files on disk, since pairing works
 * from the records. The first two tests call the functions directly, while the last goes through
 * the app's command call and so covers the JSON forms of the input and the answer as well.
 */
#include "lib/still_pairs.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/feature_commands.hpp"
#include "lib/testing.hpp"

namespace quenwick_lib {

// GoogleTest finds this through the namespace of StillPair, so it has to stand outside the unnamed
// namespace. Without it a failed comparison shows the bytes of the object instead of its paths.
void PrintTo(const StillPair& p, std::ostream* os) { *os << "{" << p.raw << ", " << p.jpeg << "}"; }

namespace {

TEST(ClockSeconds, FixedBytePositions) {
  // Midnight of 2024-05-06 is 1714953600, and 12:34:56 adds 45296, which makes 1714998896. The
  // date part accepts a day past the end of its month but not a month 13.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"2024:05:06 12:34:56", 1714998896},
      {"2024-05-06 12:34:56", 1714998896},
      {"2024:05:06T12:34:56+02:00", 1714998896},  // what follows the seconds is ignored
      {"2024:05:06 12:34:56.789", 1714998896},
      {"1970:01:01 00:00:00", 0},
      {"1969:12:31 23:59:59", -1},
      {"2024:02:30 00:00:00", 1709251200},  // runs on into March
      {"2024:03:01 00:00:00", 1709251200},
      {"2024:05:06 25:99:00", 1714953600 + 25 * 3600 + 99 * 60},  // no range checks
      {"2024:05:06 +1:-1:+0", 1714953600 + 3600 - 60},
      {"2024:05:06 12:34", std::nullopt},
      {"2024:05:06 1:34:56", std::nullopt},
      {"2024:05:06 12:34:5", std::nullopt},
      {"2024:05:06 ++:34:56", std::nullopt},
      {"2024:05:06 1 :34:56", std::nullopt},
      {"2024:05:0", std::nullopt},
      {"2024:05:06\xC3\xA9" "2:34:56", std::nullopt},  // the 11th byte inside a character
      {"2024:13:06 12:34:56", std::nullopt},
      {"", std::nullopt},
  };
  // All rows share this one line, so the input text is printed to tell which row failed.
  for (const auto& [text, seconds] : cases) EXPECT_EQ(clock_seconds(text), seconds) << text;
}

TEST(StillPairs, OnlyUncontestedPartnersThatAgree) {
  // t2 is 2 seconds after t and t3 is 3 seconds after it, one on each side of the limit. The rows
  // with t3 on either file show that the order of the two times doesn't matter.
  const std::string t = "2024:05:06 12:34:56", t2 = "2024:05:06 12:34:58", t3 = "2024:05:06 12:34:59";
  // Each item is path, serial and capture time. Among the extensions, .EIP counts as RAW, while
  // .HEIC is neither RAW nor JPEG and so leaves the JPEG alone.
  struct Case {
    std::vector<PairInput> items;
    std::vector<StillPair> pairs;
  } cases[] = {
      {{}, {}},
      {{{"/a/IMG_1.CR2", "1", t}, {"/a/IMG_1.JPG", "1", t}}, {{"/a/IMG_1.CR2", "/a/IMG_1.JPG"}}},
      {{{"/a/IMG_1.CR2", "1", t}, {"/a/img_1.jpeg", "1", t2}}, {{"/a/IMG_1.CR2", "/a/img_1.jpeg"}}},
      {{{"/a/IMG_1.CR2", "1", t}, {"/a/IMG_1.JPG", "1", t3}}, {}},          // 3 seconds apart
      {{{"/a/IMG_1.CR2", "1", t3}, {"/a/IMG_1.JPG", "1", t}}, {}},
      {{{"/a/IMG_1.CR2", " 123 ", t}, {"/a/IMG_1.JPG", "123", t}}, {{"/a/IMG_1.CR2", "/a/IMG_1.JPG"}}},
      {{{"/a/IMG_1.CR2", "123", t}, {"/a/IMG_1.JPG", "", t}}, {}},
      {{{"/a/IMG_1.CR2", "", t}, {"/a/IMG_1.DNG", "", t}, {"/a/IMG_1.JPG", "", t}}, {}},  // two RAW files
      {{{"/a/IMG_1.CR2", "", t}, {"/a/IMG_1.jpg", "", t}, {"/a/IMG_1.JPEG", "", t}}, {}},
      {{{"/a/IMG_1.CR2", "", t}, {"/a/IMG_1.JPG", "", t}, {"/a/IMG_1.JPG", "", t}}, {}},  // given twice
      {{{"/a/IMG_1.HEIC", "", t}, {"/a/IMG_1.JPG", "", t}}, {}},
      {{{"/a/IMG_1.EIP", "", t}, {"/a/IMG_1.JPG", "", t}}, {{"/a/IMG_1.EIP", "/a/IMG_1.JPG"}}},
      {{{"/a/IMG_1.CR2", "", t}, {"/a/IMG_1.JPG", "", std::nullopt}}, {}},
      {{{"/a/IMG_1.CR2", "", "2024:05:06 12:34"}, {"/a/IMG_1.JPG", "", "2024:05:06 12:34"}}, {}},
      {{{"/DCIM/IMG_1.CR2", "", t}, {"/dcim/IMG_1.JPG", "", t}}, {}},  // folders compared exactly
      {{{"/a/ÉTÉ.NEF", "", t}, {"/a/été.jpg", "", t}}, {{"/a/ÉTÉ.NEF", "/a/été.jpg"}}},  // full lower-casing
      {{{"/b/A.NEF", "", t}, {"/b/A.JPG", "", t}, {"/a/a.NEF", "", t}, {"/a/a.jpg", "", t}, {"/a/Z.NEF", "", t},
        {"/a/Z.jpg", "", t}, {"/a/B.NEF", "", t}, {"/a/B.jpg", "", t}},
       {{"/a/B.NEF", "/a/B.jpg"}, {"/a/Z.NEF", "/a/Z.jpg"}, {"/a/a.NEF", "/a/a.jpg"}, {"/b/A.NEF", "/b/A.JPG"}}},
      {{{"IMG_1.CR2", "", t}, {"IMG_1.JPG", "", t}}, {}},  // no folder
  };
  // The first path names the failing row. The row without items needs the empty text, because
  // items[0] would read past the end.
  for (const auto& c : cases) EXPECT_EQ(find_pairs(c.items), c.pairs) << (c.items.empty() ? "" : c.items[0].path);
}

TEST(StillPairs, CommandTakesBothFormsOfItems) {
  testing::AppWith app{register_metadata_write_commands};
  // The items are a full array, an object and an array with just a path. The first two are 1
  // second apart and pair; the third is accepted without serial and time but finds no partner.
  auto r = testing::call(app, "still_pairs",
                         quenwick_json::parse(R"({"items":[["/a/IMG_1.CR2","X","2024:05:06 12:34:56"],
                                                           {"path":"/a/IMG_1.JPG","serial":"X","captured":"2024:05:06 12:34:57"},
                                                           ["/a/IMG_2.CR2"]]})").value());
  ASSERT_TRUE(r) << r.error();
  // Comparing compact text also holds the order of the keys fixed, raw before jpeg.
  EXPECT_EQ(quenwick_json::compact(*r), R"([{"raw":"/a/IMG_1.CR2","jpeg":"/a/IMG_1.JPG"}])");
  // In turn: an array without the required path, one with a fourth element, a serial that is null
  // instead of left out, an object without a path, and a capture time that is a number.
  const char* refused[] = {R"({"items":[[]]})", R"({"items":[["/a","",null,1]]})", R"({"items":[{"path":"/a","serial":null}]})",
                           R"({"items":[{"serial":"x"}]})", R"({"items":[{"path":"/a","captured":5}]})"};
  for (const char* text : refused) EXPECT_FALSE(testing::call(app, "still_pairs", quenwick_json::parse(text).value())) << text;
}

}  // namespace
}  // namespace quenwick_lib
