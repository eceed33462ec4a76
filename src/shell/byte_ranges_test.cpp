#include "shell/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quenwick_lib::shell {
namespace {

TEST(ByteRanges, OnePartAtMostAndNeverPastTheFile) {
  using K = RangeAnswer::Kind;
  struct Case {
    std::string header;
    K kind;
    std::uint64_t first = 0, last = 0;
  } cases[] = {
      {"", K::whole},
      {"bytes=0-99", K::part, 0, 99},
      {"bytes=900-", K::part, 900, 999},
      {"bytes=-200", K::part, 800, 999},
      {"bytes=-5000", K::part, 0, 999},
      {"bytes=990-5000", K::part, 990, 999},
      {"bytes=1000-", K::unsatisfiable},       // was a 206 with an inverted range
      {"bytes=1000-1010, 2000-", K::unsatisfiable},
      {"bytes=-0", K::unsatisfiable},
      {"bytes=0-10,5-20,21-30", K::part, 0, 30},  // overlapping and touching ranges join
      {"bytes=0-10,1000-,20-30", K::whole},      // still two parts: the whole file
      {"bytes=9-5", K::whole},                   // unreadable: ignored
      {"items=0-5", K::whole},
      {"bytes=a-5", K::whole},
  };
  for (const auto& c : cases) {
    auto a = answer_range(c.header, 1000);
    EXPECT_EQ(a.kind, c.kind) << c.header;
    if (c.kind == K::part) {
      EXPECT_EQ(a.first, c.first) << c.header;
      EXPECT_EQ(a.last, c.last) << c.header;
    }
  }
  // Hundreds of overlapping ranges make one part, not a reply hundreds of times the file.
  std::string many = "bytes=0-999";
  for (int i = 0; i < 63; ++i) many += ",0-999";
  auto joined = answer_range(many, 1000);
  EXPECT_EQ(joined.kind, K::part);
  EXPECT_EQ(joined.last, 999u);
  EXPECT_EQ(answer_range(many + ",0-999", 1000).kind, K::whole);
  EXPECT_EQ(answer_range("bytes=0-", 0).kind, K::unsatisfiable);
}

}  // namespace
}  // namespace quenwick_lib::shell
