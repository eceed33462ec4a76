/*
 * Pins the conversions by example, among them that an empty string is dropped inside an array but
 * kept when it stands alone.
 */
#include "lib/json_values.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(Values, VstrAndVlist) {
  EXPECT_EQ(vstr(nullptr), "");
  EXPECT_EQ(vstr("a b"), "a b");
  EXPECT_EQ(vstr(12.5), "12.5");
  EXPECT_EQ(vstr(Json::array({1, 2})), "[1,2]");
  EXPECT_EQ(vstr(Json{{"a", 1}}), "{\"a\":1}");
  EXPECT_EQ(vlist(Json::array({"a", "", nullptr, 3})), (std::vector<std::string>{"a", "3"}));
  EXPECT_EQ(vlist(""), std::vector<std::string>{""});
  EXPECT_TRUE(vlist(nullptr).empty());
}

}  // namespace
}  // namespace quenwick_lib
