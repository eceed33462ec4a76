#include "lib/clips/clip_dates.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(TzOf, Table) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2024:05:06 10:11:12+02:00", "+02:00"},
      {"2024-05-06T08:11:12Z", "+00:00"},
      {"2024-05-06T08:11:12Z   ", "+00:00"},
      {"Z", "+00:00"},
      {"+05:30", "+05:30"},
      {"-07:00", "-07:00"},
      {"  -07:00\n", "-07:00"},
      {"+99:99", "+99:99"},
      {"05:30", std::nullopt},
      {"2024:05:06 10:11:12", std::nullopt},
      {"10:11:12+0200", std::nullopt},
      {"+5:30", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(tz_of(text), want) << '"' << text << '"';
}

TEST(SplitEncoderName, Table) {
  const std::pair<std::string, std::pair<std::string, std::string>> cases[] = {
      {"DJI FC3582", {"DJI", "FC3582"}},
      {" dji  Mini 3 ", {"dji", "Mini 3"}},
      {"DJIFC3582", {"", "DJIFC3582"}},
      {"GoPro HERO", {"", "GoPro HERO"}},
      {"DJ FC", {"", "DJ FC"}},
      {"  ", {"", ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(split_encoder_name(text), want) << '"' << text << '"';
}

}  // namespace
}  // namespace quenwick_lib
