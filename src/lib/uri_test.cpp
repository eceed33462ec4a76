/*
 * Pins the unescaped punctuation and a two-byte letter becoming two escapes.
 */
#include "lib/uri.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(Texts, UriComponent) {
  EXPECT_EQ(uri_component("a b/c%~*'()!-_.ü"), "a%20b%2Fc%25~*'()!-_.%C3%BC");
}

}  // namespace
}  // namespace quenwick_lib
