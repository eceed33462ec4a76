// The clip probe over real ffmpeg clips, a camera sidecar beside one, and its text helpers.
#include "lib/clips/clip_probe.hpp"

#include <gtest/gtest.h>

#include "lib/clips/clips_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
namespace fs = std::filesystem;

TEST(ParseRate, Table) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  const std::pair<const char*, R> cases[] = {
      {"30000/1001", R({30000, 1001})}, {"+25/1", R({25, 1})}, {"0/0", std::nullopt}, {"25", std::nullopt},
      {"25/0", std::nullopt},           {" 25/1", std::nullopt}, {"4294967296/1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_rate(text), want) << text;
}

TEST(XmlAttr, PlainTextSearchOfTheFirstOpeningTag) {
  const std::string xml = R"(<Device manufacturer="Sony" modelName="FX3"/><Duration value="250"/>)";
  EXPECT_EQ(xml_attr(xml, "Device", "modelName"), "FX3");
  EXPECT_EQ(xml_attr(xml, "Dev", "modelName"), std::nullopt);
  EXPECT_EQ(xml_attr(xml, "Device", "serialNo"), std::nullopt);
  EXPECT_EQ(xml_attr(xml, "Duration", "value"), "250");
  EXPECT_EQ(xml_attr(R"(<A b="open>)", "A", "b"), std::nullopt);
}

TEST(ProbeClip, AClipItsSidecarAndFilesThatAreNoClips) {
  TempDir dir;
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=1", "-c:v", "mpeg4", "-metadata",
                      "creation_time=2024-03-05T10:20:30.000000Z", (dir / "C0001.MP4").string()}));
  auto clip = probe_clip("/usr/bin/ffprobe", dir / "C0001.MP4");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->width, 64u);
  EXPECT_EQ(clip->height, 48u);
  EXPECT_EQ(clip->fps_num, 25u);
  EXPECT_EQ(clip->fps_den, 1u);
  EXPECT_EQ(clip->frames, 25u);
  EXPECT_EQ(clip->codec, "mpeg4");
  EXPECT_EQ(clip->captured, "2024:03:05 10:20:30");
  EXPECT_EQ(clip->tz_offset, std::nullopt);
  EXPECT_FALSE(clip->audio_only);

  write_file(dir / "C0001M01.XML",
             R"(<NonRealTimeMeta><Duration value="+300"/><LtcChangeTable><LtcChange frameCount="0" value="23594718"/>)"
             R"(</LtcChangeTable><CreationDate value="2024-03-05T11:20:30+01:00"/></NonRealTimeMeta>)");
  clip = probe_clip("/usr/bin/ffprobe", dir / "C0001.MP4");
  ASSERT_TRUE(clip) << clip.error();
  EXPECT_EQ(clip->frames, 300u);
  EXPECT_EQ(clip->timecode, "18:47:59:23");
  EXPECT_EQ(clip->captured, "2024:03:05 11:20:30");
  EXPECT_EQ(clip->tz_offset, "+01:00");
  EXPECT_EQ(clip->make, "");  // a sidecar without a Device element empties the names

  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", "-f", "wav", (dir / "S.WAV").string()}));
  auto sound = probe_clip("/usr/bin/ffprobe", dir / "S.WAV");
  ASSERT_TRUE(sound) << sound.error();
  EXPECT_TRUE(sound->audio_only);
  EXPECT_EQ(sound->frames, 13u);  // 25 a second over half a second, halves away from zero
  fs::copy_file(dir / "S.WAV", dir / "S.m4a");
  EXPECT_EQ(probe_clip("/usr/bin/ffprobe", dir / "S.m4a").error(), (dir / "S.m4a").string() + " has no video stream");
  write_file(dir / "junk.mov", "not a clip");
  EXPECT_TRUE(probe_any("/usr/bin/ffprobe", dir / "junk.mov").error().starts_with("ffprobe couldn't read "));
  EXPECT_FALSE(probe_any(dir / "no-ffprobe", dir / "junk.mov"));
}

}  // namespace
}  // namespace quenwick_lib
