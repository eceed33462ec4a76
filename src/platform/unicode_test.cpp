/*
 * Checks lower-casing, white space, trimming and the alphanumeric test on chosen characters,
 * mostly those where an ASCII or byte-by-byte rule would answer wrongly.
 */
#include "platform/unicode.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::platform {
namespace {

TEST(Unicode, LowerCasingIsFullAndLocaleFree) {
  EXPECT_EQ(lower_case("JSON"), "json");
  EXPECT_EQ(lower_case("\u212A" "ML"), "kml");           // the Kelvin sign lower-cases to a plain k
  EXPECT_EQ(lower_case("\u0130"), "i\u0307");            // one character becomes two
  // One capital letter gives two different small ones depending on its place in the word, so text
  // must be lower-cased as a whole, not character by character.
  EXPECT_EQ(lower_case("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C2");  // final sigma
  EXPECT_EQ(lower_case("A\xFF"), "a\uFFFD");
}

TEST(Unicode, WhiteSpaceIsUnicodes) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A',
                     U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  // U+200B, U+180E and U+FEFF show nothing on screen, yet lack the White_Space property.
  for (char32_t c : {U'a', U'\u200B', U'\u180E', U'\uFEFF', U'"', U'\0'}) EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  EXPECT_EQ(trim_white_space("\u3000 \t.hidden\u00A0\n"), ".hidden");
  EXPECT_EQ(trim_white_space_end("text  \u2003"), "text");
  // 0xC2 starts a two-byte character, but must not swallow the blank after it, which is still
  // trimmed.
  EXPECT_EQ(trim_white_space(" \xC2 "), "\xC2");  // a bad byte is not white space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Unicode, AlphanumericIsLettersAndNumbersOfEveryScript) {
  // U+0345 is a combining mark and counts only through the Alphabetic property; U+00BD counts only
  // as a number.
  for (char32_t c : {U'a', U'Z', U'7', U'\u00E9', U'\u0416', U'\u4E2D', U'\u0663', U'\u2167', U'\u00BD', U'\u0345'})
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'-', U'\'', U'"', U' ', U'_', U'*', U'^', U'(', U'\u00A0', U'\u2014', U'\U0001F600', U'\uFFFD'})
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace quenwick_lib::platform
