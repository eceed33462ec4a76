// Time code texts and the BCD time code of CinemaDNG frames.
#include "vedezad/timecode.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::vedezad {
namespace {

TEST(LooksLikeTimecode, Table) {
  for (const char* yes : {"01:02:03:04", "01:02:03;04", "99:99:99:99"}) EXPECT_TRUE(looks_like_timecode(yes)) << yes;
  for (const char* no : {"1:02:03:04", "01:02:03.04", "01:02:03:04 ", "01;02:03:04", "0a:02:03:04", ""})
    EXPECT_FALSE(looks_like_timecode(no)) << no;
}

TEST(DngTimecode, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"17.23.45.01.00.00.00.00", "01:45:23:17"},
      {"57.00.00.00", "00:00:00:17"},  // bit 6 of the frames byte is a flag
      {"+0017.23.45.01", "01:45:23:17"},
      {"FF.59.59.23", "23:59:59:45"},  // frames aren't range-checked
      {"00.60.00.00", std::nullopt},
      {"00.00.60.00", std::nullopt},
      {"00.00.00.24", std::nullopt},
      {"00.00.00", std::nullopt},
      {"00.00.00.", std::nullopt},
      {"00.00.100.00", std::nullopt},
      {"00.00.0x1.00", std::nullopt},
      {"00.-1.00.00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(dng_timecode(text), want) << text;
}

}  // namespace
}  // namespace quenwick_lib::vedezad
