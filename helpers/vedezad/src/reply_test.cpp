// The reply lines byte for byte: escaping, number forms, key order.
#include "reply.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quenwick_vedezad {
namespace {

TEST(JsonEscape, ControlBytesAreEscapedAndEverythingElsePassesUnchanged) {
  // The text with a zero byte gets an explicit length of 7, because a view made from the bare
  // literal would end at that byte and the case would test only its first three characters.
  const struct {
    std::string_view text;
    std::string_view escaped;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\clips\\A001.braw", "C:\\\\clips\\\\A001.braw"},
      {"feed\x0c", "feed\\u000c"},
      {std::string_view("nul\0end", 7), "nul\\u0000end"},
      {"\x01\x1f", "\\u0001\\u001f"},
      {"del\x7f", "del\x7f"},
      {"Ménétrier — 東京 🎬", "Ménétrier — 東京 🎬"},
      {"\xff\xfe", "\xff\xfe"},  // not UTF-8, still copied as it is
  };
  for (const auto& c : cases) EXPECT_EQ(jsonEscape(c.text), c.escaped) << c.text;
}

// The number is the largest 64-bit unsigned value, which would lose digits if it went through a
// double. The object under "m" must come out without quotes around it, since `raw` takes finished
// JSON.
TEST(Json, PairsComeOutInTheOrderTheyWereAdded) {
  Json json;
  json.raw("ok", "true").str("z", "last\tfirst").integer("a", 18446744073709551615u).raw("m", "{\"k\":\"v\"}");
  EXPECT_EQ(json.dump(), "{\"ok\":true,\"z\":\"last\\tfirst\",\"a\":18446744073709551615,\"m\":{\"k\":\"v\"}}");
  EXPECT_EQ(Json().dump(), "{}");
  // Keys are escaped just as values are, and an empty text still gives a pair of quotes.
  Json escaped_key;
  escaped_key.str("a\"b", "");
  EXPECT_EQ(escaped_key.dump(), "{\"a\\\"b\":\"\"}");
}

// The float 29.97f widens to a double slightly off 29.97, and six digits round that away. 1234567
// needs seven digits, so it turns to exponent form and loses its last one, while 123456 still
// fits.
TEST(Json, NumbersHaveSixSignificantDigits) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {24, "24"},
      {23.976023976, "23.976"},
      {static_cast<double>(29.97f), "29.97"},
      {0.5, "0.5"},
      {123456, "123456"},
      {1234567, "1.23457e+06"},
      {1e6, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {0, "0"},
      // No JSON form: written as 0 so that the reply stays readable.
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    // A new object for each case, because pairs are appended and never replaced.
    Json json;
    json.num("fps", c.value);
    EXPECT_EQ(json.dump(), "{\"fps\":" + std::string(c.text) + "}") << c.value;
  }
}

// The map compares bytes as unsigned values: "Z" (0x5A) sorts before "c" (0x63), and the leading
// 0xC3 of the accented key comes after both.
TEST(MapJson, KeysInByteOrderWithEscapedTexts) {
  MetadataMap map;
  map["lens_name"] = "Zeiss \"CP.3\"";
  map["Zebra"] = "upper before lower";
  map["\xc3\xa9t\xc3\xa9"] = "after every ASCII key";
  map["camera_pin"] = "first\nsecond";
  map["lens_name"] = "replaced";  // a key again keeps the later value
  EXPECT_EQ(mapJson(map),
            "{\"Zebra\":\"upper before lower\",\"camera_pin\":\"first\\nsecond\",\"lens_name\":\"replaced\","
            "\"\xc3\xa9t\xc3\xa9\":\"after every ASCII key\"}");
  EXPECT_EQ(mapJson({}), "{}");
}

// Apostrophes and slashes pass unchanged; only the quotes in the message and the tab in the second
// path are escaped.
TEST(Replies, ErrorAndFramesLines) {
  const Reply error = fail("couldn't write /tmp/a \"b\".wav");
  EXPECT_EQ(error.status, 1);
  EXPECT_EQ(error.line, "{\"ok\":false,\"error\":\"couldn't write /tmp/a \\\"b\\\".wav\"}");

  const Reply frames = framesReply({"/out/A_1.jpg", "/out/A\t3.jpg"});
  EXPECT_EQ(frames.status, 0);
  EXPECT_EQ(frames.line, "{\"ok\":true,\"frames\":[\"/out/A_1.jpg\",\"/out/A\\t3.jpg\"]}");
  EXPECT_EQ(framesReply({}).line, "{\"ok\":true,\"frames\":[]}");
}

}  // namespace
}  // namespace quenwick_vedezad
