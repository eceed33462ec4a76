// Positions and flight paths from DJI telemetry texts written by the test.
#include "lib/clips/dji_srt.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

// Positions are compared exactly, which works because the decimal text and the literal beside it
// read as the same double. The failing text is printed, as the rows have no names.
TEST(DjiSrtPosition, Table) {
  const std::pair<const char*, std::optional<LatLon>> cases[] = {
      {"[latitude: 22.5329] [longitude: 113.9488]", LatLon{22.5329, 113.9488}},
      {"[Latitude : 22.5329] [longtitude : 113.9488]", LatLon{22.5329, 113.9488}},
      {"[iso : 100] [LATITUDE:-22.5] [LONGITUDE:\t-113.25] [altitude: 12]", LatLon{-22.5, -113.25}},
      {"[latitude: 0.000000] [longitude: 0.000000]\n[latitude: 1.5] [longitude: 2.5]", LatLon{1.5, 2.5}},
      {"[latitude: 95] [longitude: 10]\n[latitude: 45] [longitude: 10]", LatLon{45, 10}},
      // A line with both keys out of range isn't read in the GPS( form.
      {"[latitude: 95] [longitude: 10] GPS(113.9488,22.5329,17)", std::nullopt},
      {"GPS(113.9488,22.5329,17)", LatLon{22.5329, 113.9488}},
      {"GPS(22.5329, 113.9488, 17)", LatLon{22.5329, 113.9488}},
      {"GPS(8.54,47.37,400)", std::nullopt},  // both within 90: which is which can't be told
      {"GPS(x, 113.9488, 22.5329)", LatLon{22.5329, 113.9488}},  // pieces that aren't numbers drop out
      {"GPS(113.9488", std::nullopt},
      {"[latitude 22.5] [longitude: 113.9]", std::nullopt},  // no ":"
      {"[latitude: 22.5] [longitude: east] [longtitude: 113.9]", LatLon{22.5, 113.9}},
      {"[latitude: 1.2.3] [longitude: 4]", std::nullopt},
      {"gps(113.9488,22.5329)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(dji_srt_position(text), want) << text;
}

// One telemetry block, ended by the blank line that separates it from the next. `n` must be a
// single digit, since it is pasted after "00:00:0". The timing line and the "FrameCnt" line hold
// digits as well, so they check that `time_stamp` passes over lines of another shape.
std::string block(int n, const char* time, double lat, double lon) {
  return std::to_string(n) + "\n00:00:0" + std::to_string(n) + ",000 --> 00:00:0" + std::to_string(n) +
         ",033\n<font size=\"28\">FrameCnt: " + std::to_string(n) + ", DiffTime: 33ms\n" + time +
         "\n[iso : 100] [latitude: " + std::to_string(lat) + "] [longitude: " + std::to_string(lon) + "]</font>\n\n";
}

TEST(DjiSrtTrack, PointsThinnedByTheGap) {
  const std::string text = block(1, "2023-05-06 12:00:00.123", 22.5, 113.9) + block(2, "2023-05-06 12:00:05", 22.6, 113.9) +
                           block(3, "2023-05-06 12:00:10", 22.7, 113.9) + block(4, "2023-05-06 12:00:21.999", 22.8, 113.9);
  // With a gap of 10, second 5 is dropped, second 10 is kept because exactly the gap is enough,
  // and second 21 is 11 after that. The fractions .123 and .999 are cut off, not rounded.
  const std::vector<TrackPoint> want{{"2023:05:06 12:00:00", 22.5, 113.9},
                                     {"2023:05:06 12:00:10", 22.7, 113.9},
                                     {"2023:05:06 12:00:21", 22.8, 113.9}};
  EXPECT_EQ(dji_srt_track(text, 10), want);
  std::string windows;
  // The same text with CR LF must give the same points.
  for (char c : text) windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(dji_srt_track(windows, 10), want);
}

TEST(DjiSrtTrack, BlocksWithoutAPositionTimeOrDateAreDropped) {
  // Block 4 is the first one kept, so no gap applies to it; block 5 lies 5 seconds before it, and
  // -5 is below the gap of 10.
  const std::string text = block(1, "2023-13-06 12:00:00", 1, 2)      // no such month
                           + block(2, "12:00:00", 1, 2)                // no date
                           + "3\n2023-05-06 12:00:30\nno position\n\n"  // no position
                           + block(4, "2023-05-06 12:00:40", 3, 4)
                           + block(5, "2023-05-06 12:00:35", 5, 6);    // earlier than the last kept
  EXPECT_EQ(dji_srt_track(text, 10), (std::vector<TrackPoint>{{"2023:05:06 12:00:40", 3, 4}}));
  // No blank line at all: the whole text is one block.
  EXPECT_TRUE(dji_srt_track("1\nnothing here\n", 10).empty());
  EXPECT_TRUE(dji_srt_track("", 10).empty());
}

}  // namespace
}  // namespace quenwick_lib
