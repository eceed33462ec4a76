// The sound source of a clip over real ffmpeg clips, frame folders and proxies, with small
// scripts standing in for the RAW clip helper and ARRI's art-cmd (neither is on this computer).
#include "lib/clips/sound_source.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/clips/clips_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
using testing::script;
using testing::unnamed_codec_mxf;
namespace fs = std::filesystem;

class SoundSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);  // so that what the routes leave behind can be seen
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  bool tmp_empty() const { return fs::is_empty(tmp_); }

  TempDir dir_{"sound"};
  const fs::path tmp_ = dir_ / "tmp";
  const ClipTools ffprobe_only{std::nullopt, std::nullopt, "/usr/bin/ffprobe"};
};

TEST_F(SoundSourceTest, FrameFoldersAndPlainClips) {
  write_file(dir_ / "dng/f_0001.dng", "x");
  write_file(dir_ / "dng/take1.WAV", "x");
  write_file(dir_ / "dng/sync.wav", "x");
  write_file(dir_ / "plain/f_0001.dng", "x");
  write_file(dir_ / "A002.mov", "x");
  struct Case {
    fs::path clip, want;
  };
  const Case cases[] = {
      {dir_ / "dng", dir_ / "dng/sync.wav"},  // by path: s before t
      {dir_ / "plain", dir_ / "plain"},
      {dir_ / "A002.mov", dir_ / "A002.mov"},
      {dir_ / "gone.mov", dir_ / "gone.mov"},
  };
  for (const auto& c : cases) {
    auto s = sound_source(ffprobe_only, c.clip, 2700);
    EXPECT_EQ(s.source, c.want) << c.clip;
    EXPECT_EQ(s.temporary, std::nullopt) << c.clip;
  }
}

TEST_F(SoundSourceTest, RawClipsWithoutTheirToolsTakeTheirProxies) {
  write_file(dir_ / "card/CLIP.R3D", "raw");  // the extension in any case
  write_file(dir_ / "card/Proxy/CLIP_proxy.mov", "proxy");
  write_file(dir_ / "card/B001.crm", "raw");
  write_file(dir_ / "card/B001.MP4", "proxy");
  write_file(dir_ / "card/C001.braw", "raw, no proxy");
  EXPECT_EQ(sound_source(ffprobe_only, dir_ / "card/CLIP.R3D", 2700).source, dir_ / "card/Proxy/CLIP_proxy.mov");
  EXPECT_EQ(sound_source(ffprobe_only, dir_ / "card/B001.crm", 2700).source, dir_ / "card/B001.MP4");
  EXPECT_EQ(sound_source(ffprobe_only, dir_ / "card/C001.braw", 2700).source, dir_ / "card/C001.braw");

  // An MXF that ffmpeg reads is its own source, proxy or not; one of unnamed codec takes its proxy.
  fs::create_directories(dir_ / "mxf");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=25:d=0.2", "-c:v", "prores", "-f", "mxf",
                      (dir_ / "mxf/A001.mxf").string()}));
  unnamed_codec_mxf(dir_ / "mxf/R001.mxf");
  write_file(dir_ / "mxf/A001_proxy.mp4", "proxy");
  write_file(dir_ / "mxf/R001_proxy.mp4", "proxy");
  EXPECT_EQ(sound_source(ffprobe_only, dir_ / "mxf/A001.mxf", 2700).source, dir_ / "mxf/A001.mxf");
  EXPECT_EQ(sound_source(ffprobe_only, dir_ / "mxf/R001.mxf", 2700).source, dir_ / "mxf/R001_proxy.mp4");
  // Without ffprobe an MXF can't be told apart and stays itself.
  EXPECT_EQ(sound_source({}, dir_ / "mxf/R001.mxf", 2700).source, dir_ / "mxf/R001.mxf");
  EXPECT_TRUE(tmp_empty());
}

TEST_F(SoundSourceTest, TheHelpersSoundInAPrivateFolderOrNothingLeftBehind) {
  write_file(dir_ / "card/A001.braw", "raw");
  write_file(dir_ / "card/A001.mov", "proxy");
  const fs::path log = dir_ / "helper.log";
  ClipTools tools = ffprobe_only;
  tools.vedezad = dir_ / "quenwick-vedezad";

  script(*tools.vedezad, "echo \"$@\" > '" + log.string() + "'\n: > \"$3\"\nprintf 'note\\n  {\"ok\":true}\\r\\n'\n");
  auto s = sound_source(tools, dir_ / "card/A001.braw", 12.5);
  ASSERT_TRUE(s.temporary);
  EXPECT_EQ(s.source.parent_path(), *s.temporary);
  EXPECT_TRUE(s.source.filename().string().starts_with("quenwick-rawsound-")) << s.source;
  EXPECT_EQ(s.source.extension(), ".wav");
  EXPECT_EQ(s.temporary->parent_path(), tmp_);
  EXPECT_EQ(fs::status(*s.temporary).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_file(log), "audio " + (dir_ / "card/A001.braw").string() + " " + s.source.string() + " 12.5\n");
  fs::remove_all(*s.temporary);

  // An error answer, a success without the file, no answer at all: the proxy, and no folder left.
  for (const std::string body : {": > \"$3\"\necho '{\"ok\":false,\"error\":\"no sound\"}'\n", "echo '{\"ok\":true}'\n",
                                 ": > \"$3\"\necho '{\"ok\":true}'\necho ' {\"ok\":0}'\n", ": > \"$3\"\n"}) {
    script(*tools.vedezad, body);
    s = sound_source(tools, dir_ / "card/A001.braw", 2700);
    EXPECT_EQ(s.source, dir_ / "card/A001.mov") << body;
    EXPECT_EQ(s.temporary, std::nullopt);
    EXPECT_TRUE(tmp_empty()) << body;
  }
}

TEST_F(SoundSourceTest, ArriFramesAndUnnamedMxfThroughArtCmd) {
  write_file(dir_ / "ari/A_0001.ari", "x");
  write_file(dir_ / "ari/ref.wav", "a WAV beside ARRIRAW frames isn't taken");
  unnamed_codec_mxf(dir_ / "A001.mxf");
  ClipTools tools = ffprobe_only;
  EXPECT_EQ(sound_source(tools, dir_ / "ari", 2700).source, dir_ / "ari");

  tools.art_cmd = dir_ / "art-cmd";
  // art-cmd names its export after the output it was given, with a lower-case .wav.
  script(*tools.art_cmd, "[ \"$1 $2 $4 $5 $6\" = 'export --input --skip-metadata --skip-look --output' ] || exit 9\n"
                         ": > \"$7\"\n: > \"$(dirname \"$7\")/a.WAV\"\n");
  for (const fs::path& clip : {dir_ / "ari", dir_ / "A001.mxf"}) {
    auto s = sound_source(tools, clip, 2700);
    ASSERT_TRUE(s.temporary) << clip;
    EXPECT_EQ(s.source, *s.temporary / "audio.wav");
    EXPECT_TRUE(s.temporary->filename().string().starts_with("quenwick-arrisound-"));
    fs::remove_all(*s.temporary);
  }
  script(*tools.art_cmd, ": > \"$7\"\nexit 1\n");
  EXPECT_EQ(sound_source(tools, dir_ / "A001.mxf", 2700).source, dir_ / "A001.mxf");
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
}  // namespace quenwick_lib
