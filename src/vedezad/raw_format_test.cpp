// Raw format names and the segments of spanned RED clips.
#include "vedezad/raw_format.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::vedezad {
namespace {

// Two rows hang on the order of the rules: braw with prores_raw would become ProRes RAW if the
// codec went first, and the make with both names would become Sony X-OCN. The rows in capitals
// show that raw_format lowers the case itself.
TEST(RawFormat, FirstRuleThatFits) {
  struct Case {
    const char *ext, *codec, *make;
    std::optional<std::string> want;
  } cases[] = {
      {"R3D", "", "", "RED R3D"},
      {"nev", "", "", "Nikon N-RAW"},
      {"crm", "h264", "Canon", "Canon Cinema RAW Light"},
      {"braw", "prores_raw", "", "Blackmagic RAW"},  // the extension before the codec
      {"mov", "prores_raw", "", "ProRes RAW"},
      {"mxf", "PRORES_RAW", "ARRI", "ProRes RAW"},
      {"mxf", "prores", "ARRI", std::nullopt},  // a codec ffprobe decodes: an ordinary clip
      {"MXF", "", "ARRI", "ARRIRAW"},
      {"mxf", "unknown", "SONY", "Sony X-OCN"},
      {"mxf", "none", "", "Camera raw"},
      {"mxf", "", "Arriflex and Sony", "ARRIRAW"},
      {"mov", "", "ARRI", std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(raw_format(c.ext, c.codec, c.make), c.want) << c.ext << "/" << c.codec << "/" << c.make;
}

TEST(FollowOnSegment, Table) {
  for (const char* yes : {"/c/A001_C002_0101AB_002.R3D", "/c/A001_C002_0101AB_010.r3d", "/c/abcd_999.R3D"})
    EXPECT_TRUE(is_follow_on_segment(yes)) << yes;
  // Each name misses one condition: the number 001, a stem of exactly 4 characters, another
  // extension, a letter among the digits, a hyphen for the underscore, no extension.
  for (const char* no : {"/c/A001_C002_0101AB_001.R3D", "/c/_002.R3D", "/c/A001_002.braw", "/c/A001_0a2.R3D",
                         "/c/A001-002.R3D", "/c/A001_002"})
    EXPECT_FALSE(is_follow_on_segment(no)) << no;
}

}  // namespace
}  // namespace quenwick_lib::vedezad
