#include "quenwick_base/utf8.hpp"

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

TEST(Utf8, ValidTextStaysAsItIs) {
  for (std::string_view s : {"", "DCIM/100CANON/IMG_0001.CR3", "Caf\xC3\xA9", "\xE2\x80\xBA", "\xF0\x9F\x8E\xA5"}) {
    EXPECT_TRUE(is_utf8(s)) << s;
    EXPECT_EQ(lossy_utf8(s), s);
  }
}

TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"a\xFF" "b", "a" + r + "b"},            // a byte that never starts a sequence
      {"\xC3", r},                            // truncated at the end
      {"\xE2\x80" "x", r + "x"},              // maximal subpart of two bytes, one replacement
      {"\xF0\x9F\x8E", r},                    // a truncated four-byte sequence counts once
      {"\xC0\xAF", r + r},                    // overlong form
      {"\xED\xA0\x80", r + r + r},            // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},    // above U+10FFFF
      {"IMG_\xE9.JPG", "IMG_" + r + ".JPG"},  // Latin-1 name from an old camera
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(is_utf8(c.in));
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(Utf8, WalkingReadsCharactersAndBadBytesOneAtATime) {
  EXPECT_EQ(code_point_at("\xE2\x82", 0).length, 1u);
  EXPECT_EQ(code_point_at("\xE2\x82", 0).value, U'\uFFFD');
  EXPECT_EQ(code_point_at("\xC0\xAF", 0).value, U'\uFFFD');      // overlong
  EXPECT_EQ(code_point_at("\xED\xA0\x80", 0).value, U'\uFFFD');  // a surrogate
  auto euro = code_point_at("x\xE2\x82\xAC", 1);
  EXPECT_EQ(euro.value, U'\u20AC');
  EXPECT_EQ(euro.length, 3u);
  // Every scalar value survives a round trip through append_utf8 and code_point_at.
  for (char32_t c : {U'\0', U'A', U'\u00E9', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFD', U'\U00010000',
                     U'\U0001F3A5', U'\U0010FFFF'}) {
    std::string s;
    append_utf8(s, c);
    EXPECT_TRUE(is_utf8(s)) << static_cast<unsigned>(c);
    EXPECT_EQ(code_point_at(s, 0).value, c);
    EXPECT_EQ(code_point_at(s, 0).length, s.size());
  }
}

}  // namespace
}  // namespace quenwick_base
