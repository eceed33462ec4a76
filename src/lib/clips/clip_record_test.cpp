// The clip record's JSON form: every key, in order, whatever the record knows.
#include "lib/clips/clip_record.hpp"

#include <gtest/gtest.h>

namespace quenwick_lib {
namespace {

TEST(ClipRecord, AllThirtyOneKeysInOrderAndNeverTheCodec) {
  ClipInfo empty;
  // Set to a real name so that a codec slipping into the JSON would change the text compared
  // below.
  empty.codec = "h264";
  // Comparing text rather than parsed values also pins the key order, the camelCase names made
  // from the fields, and the decimal in 0.0.
  EXPECT_EQ(quenwick_json::compact(quenwick_json::write(empty)),
            R"({"path":"","fileName":"","make":"","model":"","serial":"","captured":null,"tzOffset":null,)"
            R"("lat":null,"lon":null,"durationSec":0.0,"fpsNum":0,"fpsDen":0,"frames":0,"width":0,"height":0,)"
            R"("timecode":null,"hasAudio":false,"audioChannels":0,"audioRate":0,"srtTrack":[],"rawFormat":null,)"
            R"("proxy":null,"reel":null,"audioOnly":false,"scene":null,"take":null,"soundNote":null,"circled":false,)"
            R"("tracks":[],"recordFps":null,"roughGps":null})");

  ClipInfo sound;
  sound.path = "/d/SC1_T2.WAV";
  sound.audio_only = true;
  sound.scene = "1";
  sound.circled = true;
  sound.tracks = {"Boom", "Lav"};
  sound.srt_track = {{"2023:05:06 12:34:56", 22.5, 113.25}};
  // Quarters and halves are exact in binary, so the coordinates print back digit for digit in the
  // text comparisons below.
  sound.rough_gps = std::pair{51.5, -0.25};
  const auto json = quenwick_json::write(sound);
  // A filled record has as many keys as the empty one, and a sound's width is still sent as 0.
  ASSERT_EQ(json.size(), 31u);
  EXPECT_EQ(json["audioOnly"], true);
  EXPECT_EQ(json["width"], 0);
  EXPECT_EQ(quenwick_json::compact(json["tracks"]), R"(["Boom","Lav"])");
  EXPECT_EQ(quenwick_json::compact(json["srtTrack"]), R"([["2023:05:06 12:34:56",22.5,113.25]])");
  EXPECT_EQ(quenwick_json::compact(json["roughGps"]), "[51.5,-0.25]");
}

}  // namespace
}  // namespace quenwick_lib
