/*
 * Checks date_days against known day numbers and refused texts, and now_iso by its length.
 */
#include "lib/dates.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

// 2023-02-30 gives 19418, the number of March 2.
TEST(Dates, DateDays) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> days;
  } cases[] = {
      {"1970-01-01", 0},  {"2000-03-01", 11017},       {"1969-12-31", -1}, {"2024-02-29", 19782},
      {"2024-01-01-x", 19723}, {"2023-02-30", 19418},  {"+2024-+02-29", 19782}, {"0000-01-01", -719528},
      {"2024-13-01", {}}, {"10000-01-01", {}},         {"2024-01", {}},    {"2024-01-01T00:00", {}},
      {" 2024-01-01", {}}, {"2024-01-32", {}},         {"2024--01", {}},   {"2024-00-10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(date_days(c.text), c.days) << c.text;
}

// Ten digits hold for clock times from September 2001 to November 2286.
TEST(Dates, NowIsWholeSeconds) { EXPECT_EQ(now_iso().size(), 10u); }

}  // namespace
}  // namespace quenwick_lib
