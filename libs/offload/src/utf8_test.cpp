#include "quenwick_offload/utf8.hpp"

#include <gtest/gtest.h>

namespace quenwick_offload {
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

}  // namespace
}  // namespace quenwick_offload
