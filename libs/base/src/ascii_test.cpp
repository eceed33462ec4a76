/*
 * Table-driven checks of the ASCII helpers, centred on what they must leave alone or refuse.
 */
#include "quenwick_base/ascii.hpp"

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

TEST(Ascii, TrimTakesOnlyTheBlankBytesAtBothEnds) {
  // The literals around A001 are split after \xA0 because a hex escape takes in every hex digit
  // that follows it, and A is one.
  struct Case {
    std::string_view in;
    std::string_view blank;
    std::string_view out;
  } cases[] = {
      {" \t\n\v\f\rsd card\r\n", kAsciiSpace, "sd card"},
      {"", kAsciiSpace, ""},
      {" \n\t ", kAsciiSpace, ""},
      {"\xC2\xA0" "A001\xC2\xA0", kAsciiSpace, "\xC2\xA0" "A001\xC2\xA0"},  // no-break space is not ASCII
      {" \t0-99\r\n", " \t", "0-99\r\n"},                                 // a format's own blank
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in, c.blank), c.out) << c.in;
}

TEST(Ascii, LowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("IMG_0001.CR3"), "img_0001.cr3");
  EXPECT_EQ(ascii_lower("@[`{ \xC3\x89TAPE"), "@[`{ \xC3\x89tape");  // neighbours of A-Z, and É, stay
}

TEST(Ascii, DecimalsAsToolsPrintThem) {
  // "12.5dB" and "0x10" start with a valid number and are refused for the bytes left over, while
  // "1e999" is read to its end and refused because no double can hold it.
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"12.5", 12.5},   {"-0.1", -0.1}, {"+3", 3.0},           {".5", 0.5},           {"1e-3", 0.001},
      {"0.000000", 0.}, {"5.", 5.0},    {"N/A", std::nullopt}, {"", std::nullopt},    {" 12.5", std::nullopt},
      {"12.5 ", std::nullopt}, {"12.5dB", std::nullopt}, {"inf", std::nullopt},   {"nan", std::nullopt},
      {"1e999", std::nullopt}, {"+-1", std::nullopt},    {"-", std::nullopt},     {"0x10", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decimal_of(text), want) << text;
}

}  // namespace
}  // namespace quenwick_base
