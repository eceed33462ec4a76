/*
 * Checks the text parsers against tables that pair an input with the wanted result, where
 * std::nullopt means that the text is refused. The loops print the input on a failure, so a broken
 * row names itself. No clip is opened and ExifTool isn't run: the choice of an embedded position
 * is tested by passing JSON texts to `embedded_gps_of`.
 */
#include "lib/clips/clip_dates.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

// The year is tried on both sides of its limits: 1989 and 2200 are refused, 1990 and 2199 taken.
// "2024-5-6" has six digits once the dashes are gone and "10:11" has four, so both fail on length
// before a field is read.
TEST(DateTimeFromParts, Table) {
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"2024-05-06", "10:11:12", "2024:05:06 10:11:12"},
      {"20240506", "101112", "2024:05:06 10:11:12"},
      {"2024-05-06-99", "10:11:12.345", "2024:05:06 10:11:12"},  // digits beyond 8 and 6 ignored
      {"2024-5-6", "10:11:12", std::nullopt},
      {"1989-05-06", "10:11:12", std::nullopt},
      {"2200-05-06", "10:11:12", std::nullopt},
      {"1990-01-01", "00:00:00", "1990:01:01 00:00:00"},
      {"2199-12-31", "23:59:60", "2199:12:31 23:59:60"},
      {"2024-13-06", "10:11:12", std::nullopt},
      {"2024-02-31", "10:11:12", "2024:02:31 10:11:12"},  // not checked against the month
      {"2024-05-06", "24:00:00", std::nullopt},
      {"2024-05-06", "10:60:00", std::nullopt},
      {"2024-05-06", "10:11", std::nullopt},
  };
  for (const auto& [date, time, want] : cases) EXPECT_EQ(date_time_from_parts(date, time), want) << date << " " << time;
}

// "05:30" and "+5:30" are one character short of a zone. The last six characters of
// "10:11:12+0200" are "2+0200", which don't begin with a sign, and those of the bare time are
// ":11:12".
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

TEST(CameraTimeOf, Table) {
  EXPECT_EQ(camera_time_of("2024-03-05T10:20:30.000000Z"), "2024:03:05 10:20:30");
  EXPECT_EQ(camera_time_of("2024:03:05 10:20:30+01:00"), "2024:03:05 10:20:30");
  // Eighteen characters, one fewer than a full time needs.
  EXPECT_EQ(camera_time_of("2024-03-05T10:20:3"), std::nullopt);
}

// In " dji  Mini 3 " the second blank after the make shows that the model is trimmed again after
// the split.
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

// The doubles are compared exactly, with no tolerance, so the exponent forms "+5.15007e1" and
// "-1.246E-1" must read as the very values of the plain ones. "-90 180" shows that the limits
// count as in range.
TEST(ParseGpsCoordinates, Table) {
  const std::pair<const char*, std::optional<LatLon>> cases[] = {
      {"51.5007 -0.1246 12.3", LatLon{51.5007, -0.1246}},
      {"  51.5007    -0.1246\t12.3 ", LatLon{51.5007, -0.1246}},
      {"+5.15007e1 -1.246E-1", LatLon{51.5007, -0.1246}},
      {"-90 180", LatLon{-90, 180}},
      {"91 0", std::nullopt},
      {"0 180.5", std::nullopt},
      {"45", std::nullopt},
      {"+51.5007-000.1246/", std::nullopt},  // one ISO 6709 word
      {"51.5 east", std::nullopt},
      {"nan 0", std::nullopt},
      {"+-1 0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_gps_coordinates(text), want) << '"' << text << '"';
}

// In the first row Doc1 comes first by number but is 0, 0, so Doc2 is taken. A latitude of 95
// passes the choice on to Doc3 in the same way. In the row with the quoted "3", Doc1 fails for
// being text and Doc2 for having no longitude.
TEST(EmbeddedGps, TheFirstUsableDocumentByNumber) {
  const std::pair<const char*, std::optional<LatLon>> cases[] = {
      {R"([{"Doc2:GPSLatitude":10,"Doc2:GPSLongitude":20,"Doc1:GPSLatitude":0,"Doc1:GPSLongitude":0}])", LatLon{10, 20}},
      {R"([{"Main:GPSLatitude":10,"Main:GPSLongitude":20,"GPSLatitude":1,"GPSLongitude":2}])", std::nullopt},
      {R"([{"Doc1:GPSLatitude":95,"Doc1:GPSLongitude":1,"Doc3:GPSLatitude":1,"Doc3:GPSLongitude":2}])", LatLon{1, 2}},
      {R"([{"Doc10:GPSLatitude":5,"Doc10:GPSLongitude":5,"Doc9:GPSLatitude":9,"Doc9:GPSLongitude":9}])", LatLon{9, 9}},
      {R"([{"Doc+3:GPSLatitude":3,"Doc+3:GPSLongitude":4}])", LatLon{3, 4}},
      {R"([{"Doc-1:GPSLatitude":3,"Doc-1:GPSLongitude":4,"Doc:GPSLatitude":3,"Doc:GPSLongitude":4}])", std::nullopt},
      {R"([{"Doc4294967296:GPSLatitude":3,"Doc4294967296:GPSLongitude":4}])", std::nullopt},
      {R"([{"Doc1:GPSLatitude":"3","Doc1:GPSLongitude":4,"Doc2:GPSLatitude":5}])", std::nullopt},
      {R"([["Doc1:GPSLatitude",1]])", std::nullopt},
      {R"([])", std::nullopt},
      {R"({"Doc1:GPSLatitude":1,"Doc1:GPSLongitude":2})", std::nullopt},
  };
  // The parse result is used without a check, so a new row must be valid JSON.
  for (const auto& [text, want] : cases) EXPECT_EQ(embedded_gps_of(*quenwick_json::parse(text)), want) << text;
}

}  // namespace
}  // namespace quenwick_lib
