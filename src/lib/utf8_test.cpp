#include "lib/utf8.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(Texts, LossyAndValidUtf8) {
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("a\xe2\x82z"), "a\xEF\xBF\xBDz");  // a truncated sequence is one replacement
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(valid_utf8("caf\xc3\xa9"));
  EXPECT_FALSE(valid_utf8("\xed\xa0\x80"));  // a lone surrogate
}

}  // namespace
}  // namespace quenwick_lib
