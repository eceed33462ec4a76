// The tag merges over canned ExifTool answer objects, the rate snapping, and what a proxy lends.
#include "lib/clips/clip_tags.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

using quenwick_json::Json;

// Takes the record by value, so a test can merge several answers into the same starting record.
// The parse result is dereferenced unchecked, so the answer must be valid JSON.
ClipInfo merged(ClipInfo clip, const char* answer) {
  merge_exiftool_tags(clip, *quenwick_json::parse(answer));
  return clip;
}

ClipInfo with_make(std::string make, std::string model = "") {
  ClipInfo c;
  // An ending that isn't one of the raw ones, so with no raw_format set the merge skips the raw
  // tags.
  c.path = "/c/A.mov";
  c.make = std::move(make);
  c.model = std::move(model);
  return c;
}

// Each row starts from a record that may already hold a make or model and shows which tag fills
// what is left. In the "dji Mini 3" row the make stays "DJI" as it was, and only the model comes
// from the encoder.
TEST(ExifToolMerge, CameraNames) {
  struct Case {
    const char* what;
    ClipInfo before;
    const char* answer;
    std::pair<std::string, std::string> want;
  } cases[] = {
      {"a make stands", with_make("ARRI"), R"({"Make":"Canon","Model":"C300"})", {"ARRI", "C300"}},
      {"Apple's names when Make is missing", with_make(""), R"({"AppleProappsManufacturer":"Blackmagic Design",
        "AppleProappsModelname":"Pocket 6K"})", {"Blackmagic Design", "Pocket 6K"}},
      {"the encoder's make and model", with_make(""), R"({"Encoder":"DJI FC3582"})", {"DJI", "FC3582"}},
      {"only the encoder's model beside a make", with_make("DJI"), R"({"Encoder":"dji Mini 3"})", {"DJI", "Mini 3"}},
      {"an encoder is a model", with_make(""), R"({"Encoder":"Lavf58.76.100"})", {"", "Lavf58.76.100"}},
      {"then the DNG camera model", with_make(""), R"({"Encoder":"","UniqueCameraModel":"Blackmagic Pocket"})",
       {"", "Blackmagic Pocket"}},
      {"a model stands", with_make("", "FX3"), R"({"Model":"A7S","Encoder":"DJI FC3582"})", {"", "FX3"}},
      {"numbers as texts", with_make(""), R"({"Make":5,"Model":null})", {"5", ""}},
  };
  for (const auto& c : cases) {
    auto r = merged(c.before, c.answer);
    EXPECT_EQ(std::pair(r.make, r.model), c.want) << c.what;
  }
}

// The probed record has a time but no zone, so a CreationDate with "+02:00" replaces 08:11:12 with
// 10:11:12 and sets the offset.
TEST(ExifToolMerge, CaptureTimeWithAZone) {
  ClipInfo probed;
  probed.captured = "2024:05:06 08:11:12";
  auto r = merged(probed, R"({"CreationDate":"2024-05-06T10:11:12+02:00"})");
  EXPECT_EQ(r.captured, "2024:05:06 10:11:12");
  EXPECT_EQ(r.tz_offset, "+02:00");
  // Without a zone in the text, the probed time stays.
  EXPECT_EQ(merged(probed, R"({"CreationDate":"2024:05:06 10:11:12"})").captured, "2024:05:06 08:11:12");
  // Once the record has a zone, CreationDate isn't used at all, even though its own zone differs.
  probed.tz_offset = "-05:00";
  r = merged(probed, R"({"CreationDate":"2024-05-06T10:11:12+02:00"})");
  EXPECT_EQ(r.captured, "2024:05:06 08:11:12");
  EXPECT_EQ(r.tz_offset, "-05:00");
}

TEST(ExifToolMerge, Positions) {
  using P = std::optional<std::pair<double, double>>;
  // Turns a half position into none, so it can't tell a lone latitude from an empty record; the
  // has_value check in the loop covers that.
  auto pos = [](const ClipInfo& c) -> P { return c.lat && c.lon ? P({*c.lat, *c.lon}) : std::nullopt; };
  struct Case {
    const char* answer;
    P want;
  } cases[] = {
      {R"({"GPSLatitude":51.5,"GPSLongitude":-0.12,"GPSCoordinates":"1 2"})", P({51.5, -0.12})},
      {R"({"GPSLongitude":-0.12,"GPSCoordinates":"51.5 -0.12 12"})", P({51.5, -0.12})},
      {R"({"GPSLatitude":"51.5","GPSLongitude":"-0.12"})", std::nullopt},
      // Half a position is none: the fallbacks still look for a whole one.
      {R"({"GPSLatitude":51.5})", std::nullopt},
      {R"({"GPSLongitude":-0.12,"GPSCoordinates":"bad"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    // The record starts with a position, so the rows that expect none also prove that the old one
    // is dropped.
    ClipInfo before;
    before.lat = 1;
    before.lon = 2;  // ExifTool's answer always decides
    auto r = merged(before, c.answer);
    EXPECT_EQ(pos(r), c.want) << c.answer;
    EXPECT_EQ(r.lat.has_value(), r.lon.has_value()) << c.answer;
  }
}

TEST(ExifToolMerge, CinemaDngOnWholeArcMinutesIsRough) {
  ClipInfo dng;
  dng.path = "/c/A002";
  dng.raw_format = "CinemaDNG";
  // 51.5 is 51 degrees 30 minutes and -0.25 is 15 minutes, both without seconds left over, so the
  // pair moves to rough_gps.
  auto r = merged(dng, R"({"GPSLatitude":51.5,"GPSLongitude":-0.25})");
  EXPECT_EQ(r.rough_gps, (std::pair{51.5, -0.25}));
  EXPECT_FALSE(r.lat);
  EXPECT_FALSE(r.lon);
  // One coordinate off the whole minute is enough to keep the position: 51.50417 leaves about 15
  // seconds, though -0.25 leaves none.
  r = merged(dng, R"({"GPSLatitude":51.50417,"GPSLongitude":-0.25})");
  EXPECT_EQ(r.lat, 51.50417);
  EXPECT_FALSE(r.rough_gps);
  // The same whole-minute position stays in place when raw_format isn't CinemaDNG.
  ClipInfo mov;
  EXPECT_EQ(merged(mov, R"({"GPSLatitude":51.5,"GPSLongitude":-0.25})").lat, 51.5);
}

TEST(ExifToolMerge, RawTagsFillOnlyRawClips) {
  const char* answer = R"({"DateTimeOriginal":"2024:05:06 10:11:12.50","StartTimecode":"01:00:00:00",
    "ReelNumber":"","ReelName":"A001","ImageWidth":6144,"ImageHeight":3456,"FrameRate":23.976,"SerialNumber":"12345"})";
  ClipInfo braw;
  // With raw_format unset, the upper-case ending alone makes this a raw clip.
  braw.path = "/c/A001C003.BRAW";
  auto r = merged(braw, answer);
  EXPECT_EQ(r.captured, "2024:05:06 10:11:12");
  EXPECT_EQ(r.timecode, "01:00:00:00");
  // ReelNumber is present but empty, so ReelName is taken.
  EXPECT_EQ(r.reel, "A001");
  EXPECT_EQ(r.width, 6144u);
  EXPECT_EQ(r.height, 3456u);
  EXPECT_EQ(std::pair(r.fps_num, r.fps_den), std::pair(24000u, 1001u));
  EXPECT_EQ(r.serial, "12345");
  // The same answer on a .mov path leaves time code, size and serial empty, so the difference
  // comes from the raw check alone.
  auto plain = merged(with_make(""), answer);
  EXPECT_FALSE(plain.timecode);
  EXPECT_EQ(plain.width, 0u);
  EXPECT_EQ(plain.serial, "");
}

TEST(FillRawTags, EachOnlyIntoAnEmptyField) {
  auto filled = [](ClipInfo c, const char* answer) {
    // Calls the raw step directly, past the raw check in the merge, so even a default record gets
    // its tags.
    fill_raw_tags(c, *quenwick_json::parse(answer));
    return c;
  };
  ClipInfo raw;
  raw.raw_format = "CinemaDNG";
  EXPECT_EQ(filled(raw, R"({"DateTimeOriginal":"2024-05-06 10:11:12","CreateDate":"2024:05:07 01:02:03"})").captured,
            "2024:05:07 01:02:03");  // the fifth character must be ":"
  // CreateDate is read only for CinemaDNG, and this record has no raw_format.
  EXPECT_EQ(filled(ClipInfo{}, R"({"CreateDate":"2024:05:07 01:02:03"})").captured, std::nullopt);
  EXPECT_EQ(filled(raw, R"({"TimeCodes":"17.23.45.01.00.00.00.00 00.00.00.00"})").timecode, "01:45:23:17");
  // The word "x" is skipped and the next one matches, so TimeCodes is never looked at.
  EXPECT_EQ(filled(raw, R"({"StartTimecode":"x 10:00:00;12","TimeCodes":"17.23.45.01"})").timecode, "10:00:00;12");
  EXPECT_EQ(filled(raw, R"({"StartTimecode":"none","TimeCodes":"junk"})").timecode, std::nullopt);
  // A numeric tag is read as text, so 7 becomes "7" and ReelName isn't needed.
  EXPECT_EQ(filled(raw, R"({"ReelNumber":7,"ReelName":"A001"})").reel, "7");
  EXPECT_EQ(filled(raw, R"({"ImageWidth":-1,"ImageHeight":4.5})").width, 0u);
  // 99999999999 doesn't fit 32 bits and stops at the largest value instead of wrapping.
  EXPECT_EQ(filled(raw, R"({"ImageWidth":99999999999})").width, 4294967295u);
  // FrameRate is the text "25", not a number, so the numeric VideoFrameRate supplies the rate.
  EXPECT_EQ(filled(raw, R"({"FrameRate":"25","VideoFrameRate":25})").fps_num, 25u);
  EXPECT_EQ(filled(raw, R"({"FrameRate":2400,"VideoFrameRate":25})").fps_num, 0u);  // FrameRate decides

  // Fills the fields that the raw step tests, so the answer below, which offers a different value
  // for each, must change none of them.
  ClipInfo known = raw;
  known.captured = "2020:01:01 00:00:00";
  known.timecode = "00:00:00:00";
  known.reel = "R1";
  known.width = 10;
  known.fps_num = 50;
  known.fps_den = 1;
  known.serial = "S";
  auto kept = filled(known, R"({"DateTimeOriginal":"2024:05:06 10:11:12","StartTimecode":"01:00:00:00",
    "ReelName":"A001","ImageWidth":6144,"FrameRate":25,"SerialNumber":"12345"})");
  EXPECT_EQ(kept.captured, known.captured);
  EXPECT_EQ(kept.timecode, known.timecode);
  EXPECT_EQ(kept.reel, known.reel);
  EXPECT_EQ(kept.width, 10u);
  EXPECT_EQ(kept.fps_num, 50u);
  EXPECT_EQ(kept.serial, "S");
}

TEST(SnapRate, Table) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::pair<double, R> cases[] = {
      {23.976, R({24000, 1001})},  {29.97, R({30000, 1001})},   {47.952, R({48000, 1001})},
      {59.94, R({60000, 1001})},   {119.88, R({120000, 1001})}, {25.003, R({25, 1})},
      {24.991, R({25, 1})},       {24.98, R({24980, 1000})},   {12.5, R({12500, 1000})},
      {0.6, R({600, 1000})},       {1999.9, R({1999900, 1000})}, {0.4, std::nullopt},
      {0.5, std::nullopt},         {2000, std::nullopt},        {2400, std::nullopt},
      {std::nan(""), std::nullopt}, {-25, std::nullopt},
  };
  for (const auto& [rate, want] : cases) EXPECT_EQ(snap_rate(rate), want) << rate;
}

TEST(FillFromProxy, WhatARawClipTakesAndWhatItNeverTakes) {
  ClipInfo proxy;
  proxy.captured = "2024:05:06 10:11:12";
  proxy.tz_offset = "+02:00";
  proxy.timecode = "01:00:00:00";
  proxy.duration_sec = 2;
  proxy.fps_num = 25;
  proxy.fps_den = 1;
  proxy.frames = 50;
  proxy.make = "Blackmagic Design";
  proxy.model = "Pocket 6K";
  proxy.serial = "S1";
  proxy.lat = 1;
  proxy.lon = 2;
  proxy.has_audio = true;
  proxy.audio_channels = 2;
  proxy.audio_rate = 48000;
  // Size and codec are set on the proxy so that the checks below can show they aren't lent.
  proxy.width = 1920;
  proxy.height = 1080;
  proxy.codec = "h264";

  ClipInfo raw;
  raw.width = 6144;
  raw.height = 3456;
  // The make differs from the proxy's and must survive, while the empty model beside it is filled:
  // each is decided on its own.
  raw.make = "Blackmagic";
  fill_from_proxy(raw, proxy);
  EXPECT_EQ(raw.captured, proxy.captured);
  EXPECT_EQ(raw.tz_offset, "+02:00");
  EXPECT_EQ(raw.timecode, proxy.timecode);
  EXPECT_EQ(raw.duration_sec, 2);
  EXPECT_EQ(std::tie(raw.fps_num, raw.fps_den, raw.frames), std::make_tuple(25u, 1u, 50u));
  EXPECT_EQ(raw.make, "Blackmagic");
  EXPECT_EQ(raw.model, "Pocket 6K");
  EXPECT_EQ(raw.lat, 1);
  EXPECT_EQ(raw.lon, 2);
  EXPECT_TRUE(raw.has_audio);
  // Channels and rate come along with has_audio, because the raw clip had no sound of its own.
  EXPECT_EQ(std::tie(raw.audio_channels, raw.audio_rate), std::make_tuple(2u, 48000u));
  EXPECT_EQ(std::tie(raw.width, raw.height), std::make_tuple(6144u, 3456u));
  EXPECT_EQ(raw.codec, "");

  // A capture time of its own keeps its zone, even none.
  ClipInfo timed;
  timed.captured = "2024:01:01 00:00:00";
  fill_from_proxy(timed, proxy);
  EXPECT_EQ(timed.tz_offset, std::nullopt);
}

}  // namespace
}  // namespace quenwick_lib
