// What an art-cmd export says, flattened and picked, from exports written by the test.
#include "arri/metadata.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib::arri {
namespace {

using quenwick_json::Json;

// The parse result is dereferenced without a check, so the text passed in must be valid JSON.
Flat flat(const char* json) {
  Flat out;
  flatten::walk(*quenwick_json::parse(json), "", out);
  return out;
}

TEST(ArriMetadata, FlattenKeepsTheFirstOfArraysAndSortsMembers) {
  // The null member and the second array element leave no pair, while the nested list is followed
  // through its first elements down to "deep".
  EXPECT_EQ(flat(R"([{"clip":{"z":1.5,"a":"x","n":null,"t":true,"list":[["deep",2],3]}},{"clip":{"b":"later"}}])"),
            (Flat{{"[0].clip.a", "x"}, {"[0].clip.list[0][0]", "deep"}, {"[0].clip.t", "true"}, {"[0].clip.z", "1.5"}}));
  EXPECT_EQ(flat("[]"), Flat{});
  EXPECT_EQ(flat(R"("top")"), (Flat{{"", "top"}}));
}

TEST(ArriMetadata, CameraReelAndTimecode) {
  // The blank after the time code checks that values are trimmed before they are tested and
  // returned.
  auto m = read_meta(flat(R"({"clip":{"camera":{"cameraModel":"ALEXA 35","cameraSerial":"12345","cameraId":"A"},
                               "recordingTimecodeRate":"25","recordingTimecode":"01:02:03:04 ","reelName":"A001"}})"));
  EXPECT_EQ(m.model, "ALEXA 35");
  EXPECT_EQ(m.serial, "12345");
  EXPECT_EQ(m.reel, "A001");
  EXPECT_EQ(m.timecode, "01:02:03:04");
  // cameraid is no model name; a time code key with a rate or user bits is no time code.
  m = read_meta({{"camera.cameraId", "X1"}, {"tc.userTimecode", "11:22:33:44"}, {"a.camera_type", "LF"}});
  EXPECT_EQ(m.model, "LF");
  EXPECT_EQ(m.timecode, std::nullopt);
}

// Covers the three tries for the rate in order. "timeFps" is shut out by its "time", and
// "playbackFps" fits by name but "x" is no number, so that case ends with nothing.
TEST(ArriMetadata, RateTries) {
  struct Case {
    Flat pairs;
    std::optional<double> want;
  } cases[] = {
      {{{"b.sensorFps", "75"}, {"a.projectFps", "25"}}, 25},
      {{{"b.sensorFps", "75"}}, 75},                   // the second try skips it, the third takes it
      {{{"a.frameRate", "23.976"}, {"b.sensorFps", "75"}}, 23.976},
      {{{"a.timeFps", "30"}, {"a.playbackFps", "x"}}, std::nullopt},
      {{{"a.fps", "n/a"}, {"b.fps", " 48 "}}, 48},
  };
  // A failure is labelled with the key of the case's first pair.
  for (const auto& c : cases) EXPECT_EQ(read_meta(c.pairs).fps, c.want) << c.pairs.front().first;
}

// The values cover both ends of the cut: "-1" is raised to 0, "1e12" is lowered to the largest
// 32-bit number, and "3024.9" loses its fraction without rounding up.
TEST(ArriMetadata, SizesAndFrameCounts) {
  struct Case {
    const char* value;
    std::optional<std::uint32_t> want;
  } cases[] = {{"4608.0", 4608}, {"-1", 0}, {"1e12", 4'294'967'295u}, {"wide", std::nullopt}, {"3024.9", 3024}};
  for (const auto& c : cases) EXPECT_EQ(read_meta({{"clip.imageWidth", c.value}}).width, c.want) << c.value;
  // "sensorWidth" comes first but has neither "image" nor "active" and isn't exactly "width", so 9
  // is passed over for 4448.
  auto m = read_meta({{"clip.sensorWidth", "9"}, {"clip.width", "4448"}, {"clip.activeImageHeight", "3096"}, {"clip.frameCount", "-3"}});
  EXPECT_EQ(m.width, 4448u);
  EXPECT_EQ(m.height, 3096u);
  EXPECT_EQ(m.frames, 0u);
  EXPECT_EQ(read_meta({{"clip.frame_count", "240.7"}}).frames, 240u);
}

// "14:23" has one colon and so is no time, which leaves a date of 8 digits without a capture time.
// In the last case both names are excluded: "lastUpdate" by "update" and "exposureTime" by
// "exposure", although its value has two colons.
TEST(ArriMetadata, CaptureTime) {
  struct Case {
    Flat pairs;
    std::optional<std::string> want;
  } cases[] = {
      {{{"clip.recordingDate", "2024-08-15"}, {"clip.recordingTime", "14:23:41"}}, "2024:08:15 14:23:41"},
      {{{"clip.creationDate", "20240815142341"}}, "2024:08:15 14:23:41"},
      {{{"clip.recordingDate", "2024-08-15"}, {"clip.recordingTime", "14:23"}}, std::nullopt},
      {{{"clip.lastUpdate", "20240101000000"}, {"clip.exposureTime", "1:2:3"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_meta(c.pairs).captured, c.want) << c.pairs.front().second;
}

}  // namespace
}  // namespace quenwick_lib::arri
