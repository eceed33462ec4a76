// The art-cmd link against a scripted art-cmd (ARRI's tool isn't on this computer): which one is
// run, its metadata export laid onto records, and frames rendered as TIFFs made by the real ffmpeg.
#include "lib/clips/arri_link.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "arri/find.hpp"
#include "lib/clips/clips_testing.hpp"
#include "lib/settings_files.hpp"
#include "lib/testing.hpp"
#include "quenwick_image/image.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
using testing::script;

class ArriLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);  // so that what the runs leave behind can be seen
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }

  // art-cmd whose "export" writes `json` at the output it is given and whose "process" logs its
  // start frame and makes a TIFF, refusing the embedded look and the frames in `missing`.
  void scripted_art_cmd(const std::string& json, const std::string& missing = "none") {
    write_file(home_.root() / "metadata.json", json);
    script(tool_, "case \"$1\" in\n"
                  "  export) cp '" + (home_.root() / "metadata.json").string() + "' \"$7\" ;;\n"
                  "  process)\n"
                  "    look=plain; prev=; for a; do [ \"$a\" = --embedded-look ] && look=look\n"
                  "      [ \"$prev\" = --output-width ] && w=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
                  "    echo \"$5 $look $w $8 $9\" >> '" + log_.string() + "'\n"
                  "    [ $look = look ] && exit 3\n"
                  "    [ \"$5\" = " + missing + " ] && exit 0\n"
                  "    cp '" + tiff_.string() + "' \"$(dirname \"$last\")/0000000.tif\" ;;\n"
                  "esac\n");
  }
  bool tmp_empty() const { return fs::is_empty(tmp_); }

  testing::TempHome home_;
  const fs::path tmp_ = home_.root() / "tmp";
  const fs::path tool_ = home_.root() / "bin/art-cmd";
  const fs::path log_ = home_.root() / "art-cmd.log";
  const fs::path tiff_ = home_.root() / "frame.tif";
};

TEST_F(ArriLink, TheToolTheUserSetOrTheSystemsOwn) {
  // Whatever this computer has in its program folders, a path set in tools.json comes first.
  const auto system = arri::find_art_cmd(arri::art_cmd_places(), {});
  EXPECT_EQ(art_cmd(), system);
  script(tool_, "exit 0\n");
  ASSERT_TRUE(save_app_file("tools.json", R"({"artCmd":")" + tool_.string() + R"("})"));
  EXPECT_EQ(art_cmd(), tool_);
  for (const std::string set : {R"({"artCmd":"bin/art-cmd"})", R"({"artCmd":"/nowhere/art-cmd"})", R"({"artCmd":7})", "not json"}) {
    ASSERT_TRUE(save_app_file("tools.json", set));
    EXPECT_EQ(art_cmd(), system) << set;
  }
  // Nothing under the home folder is taken for it.
  write_file(home_.root() / "home/Applications/ARRI Reference Tool/art-cmd", "#!/bin/sh\n");
  EXPECT_EQ(art_cmd(), system);
}

TEST_F(ArriLink, MetadataFillsWhatTheRecordLacks) {
  scripted_art_cmd(R"([{"clip":{"camera":{"cameraModel":"ALEXA 35","cameraSerial":"12345","cameraId":"x"},
                "projectFps":"24","imageWidth":4608.0,"imageHeight":3164,"frameCount":240,
                "recordingDate":"2024-08-15","recordingTime":"14:23:41","reelName":"A001",
                "recordingTimecode":"14:23:41:00"}}, {"clip":{"reelName":"later"}}])");
  ClipInfo empty;
  empty.path = "/card/A001C001.mxf";
  fill_from_arri(tool_, empty);
  EXPECT_EQ(empty.make, "ARRI");
  EXPECT_EQ(empty.model, "ALEXA 35");
  EXPECT_EQ(empty.serial, "12345");
  EXPECT_EQ(empty.reel, "A001");
  EXPECT_EQ(empty.timecode, "14:23:41:00");
  EXPECT_EQ(empty.captured, "2024:08:15 14:23:41");
  EXPECT_EQ(std::tie(empty.fps_num, empty.fps_den, empty.width, empty.height, empty.frames),
            std::make_tuple(24u, 1u, 4608u, 3164u, 240u));
  EXPECT_DOUBLE_EQ(empty.duration_sec, 10.0);
  EXPECT_EQ(empty.tz_offset, std::nullopt);

  ClipInfo known;
  known.path = "/card/A001C001.mxf";
  known.make = "Arri";
  known.model = "ALEXA Mini LF";
  known.fps_num = 25;
  known.fps_den = 1;
  known.width = 3840;
  known.duration_sec = 3;
  fill_from_arri(tool_, known);
  EXPECT_EQ(known.make, "Arri");
  EXPECT_EQ(known.model, "ALEXA Mini LF");
  EXPECT_EQ(std::tie(known.fps_num, known.fps_den, known.width, known.height), std::make_tuple(25u, 1u, 3840u, 0u));
  EXPECT_DOUBLE_EQ(known.duration_sec, 3);

  // A failed run, or an export that is no JSON, changes nothing.
  for (const std::string body : {"exit 1\n", "echo '{' > \"$7\"\n", "echo '{}' > \"$(dirname \"$7\")/meta.txt\"\n"}) {
    script(tool_, body);
    ClipInfo r;
    fill_from_arri(tool_, r);
    EXPECT_EQ(r.make, "") << body;
  }
  EXPECT_TRUE(tmp_empty());
}

TEST_F(ArriLink, FramesWithoutTheEmbeddedLookAndAMissingTiffLeftOut) {
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=orange:s=640x360", "-frames:v", "1", tiff_.string()}));
  scripted_art_cmd("{}", "50");
  const fs::path out = home_.root() / "previews";
  fs::create_directories(out);
  const FrameNamer namer = [&](std::size_t k) -> std::expected<fs::path, std::string> {
    if (k == 3) return std::unexpected(std::string("Bad file name"));
    return out / ("A_f" + std::to_string(k + 1) + ".jpg");
  };
  // Frames 10, 30, 50, 70 and 90 of 100; 50 gives no TIFF, and the namer stops the list at the fourth.
  auto made = arri_frames(quenwick_base::real_files(), tool_, "/card/A.mxf", 100, 5, 320, namer);
  EXPECT_EQ(made, (std::vector<std::string>{(out / "A_f1.jpg").string(), (out / "A_f2.jpg").string()}));
  auto size = quenwick_image::read_size(out / "A_f1.jpg");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (quenwick_image::Size{320, 180}));
  std::string want;
  for (const char* start : {"10", "30", "50"})
    for (const char* look : {"look", "plain"}) want += std::string(start) + " " + look + " 320 --target-colorspace Rec.709/D65/BT.1886\n";
  EXPECT_EQ(read_file(log_), want);

  // An unknown length gives the first frame; the edge stays within 64 and 4096.
  fs::remove(log_);
  made = arri_frames(quenwick_base::real_files(), tool_, "/card/A.mxf", 0, 5, 9000, namer);
  EXPECT_EQ(made, std::vector<std::string>{(out / "A_f1.jpg").string()});
  EXPECT_EQ(read_file(log_), "0 look 4096 --target-colorspace Rec.709/D65/BT.1886\n0 plain 4096 --target-colorspace Rec.709/D65/BT.1886\n");
  EXPECT_TRUE(tmp_empty());
}

}  // namespace
}  // namespace quenwick_lib
