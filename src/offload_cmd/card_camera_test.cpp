// A card's cameras from real files: JPEGs tagged by ExifTool, clips made by ffmpeg with a camera
// sidecar or an Encoder tag, proxies, empty files, links and an odd name that are never chosen.
#include "offload_cmd/card_camera.hpp"

#include <gtest/gtest.h>

#include "lib/app.hpp"
#include "lib/desktop_testing.hpp"
#include "lib/exiftool.hpp"
#include "lib/exiftool_testing.hpp"
#include "lib/testing.hpp"
#include "offload_cmd/commands.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

using quenwick_base::testing::set_mtime;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
namespace fs = std::filesystem;

const fs::path kFfprobe = "/usr/bin/ffprobe";

// Makes a fifth of a second of plain blue video. The container is forced to mov whatever the
// extension says, and missing parent folders are created.
bool write_clip(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto r = platform::run_process({"/usr/bin/ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                                      "color=c=blue:s=32x32:d=0.2", "-c:v", "mpeg4", "-f", "mov",
                                                      path.string()}});
  return r && r->succeeded();
}

bool tag(const fs::path& path, std::vector<std::string> assignments) {
  // Without -overwrite_original, ExifTool would leave a second file ending in "_original" on the
  // card beside each tagged one.
  assignments.insert(assignments.begin(), {"-q", "-overwrite_original"});
  assignments.push_back(path.string());
  auto r = run_et(assignments);
  return r && r->ok;
}

// Comparing the written JSON checks the fields' names and order along with their values.
std::string cameras_text(const std::vector<CardCamera>& cameras) {
  return quenwick_json::compact(quenwick_json::write(cameras));
}

TEST(CardCamera, EarliestRealFilesOfEachKindFilledByProbeAndExifTool) {
  TempDir card;
  // Earlier than everything else, and never chosen: proxies, an empty file, a link, a name with
  // a line break.
  ASSERT_TRUE(write_clip(card / "PRIVATE/PROXY/P0001.MP4"));
  ASSERT_TRUE(write_clip(card / "CLIP/C0001S03.MP4"));
  write_file(card / "CLIP/EMPTY.MOV", "");
  ASSERT_TRUE(write_clip(card / "CLIP/C0001.MP4"));
  fs::create_symlink(card / "CLIP/C0001.MP4", card / "CLIP/A_LINK.MP4");
  // The sidecar gives the clip its make, model and serial, which the generated video itself
  // doesn't carry.
  write_file(card / "CLIP/C0001M01.XML",
             R"(<NonRealTimeMeta><Device manufacturer="Sony" modelName="ILME-FX3" serialNo="5012345"/></NonRealTimeMeta>)");
  fs::create_directories(card / "DCIM");
  ASSERT_TRUE(testing::write_jpeg(card / "DCIM/BAD.JPG"));
  ASSERT_TRUE(testing::write_jpeg(card / "DCIM/IMG_2.JPG"));
  ASSERT_TRUE(testing::write_jpeg(card / "DCIM/IMG_1.JPG"));
  // The serial begins with a zero, so passing it on as a number would lose a digit.
  ASSERT_TRUE(tag(card / "DCIM/IMG_1.JPG", {"-Make=Canon", "-Model=Canon EOS R5", "-SerialNumber=0123"}));
  // ExifTool's runner refuses an argument with a line break, so this one is tagged first.
  ASSERT_TRUE(tag(card / "DCIM/BAD.JPG", {"-Make=Wrong"}));
  fs::rename(card / "DCIM/BAD.JPG", card / "DCIM/BAD\nNAME.JPG");
  // All of these are dated before the wanted files, so a filter that let one through would make it
  // the file chosen for its kind.
  for (const char* early : {"PRIVATE/PROXY/P0001.MP4", "CLIP/C0001S03.MP4", "CLIP/EMPTY.MOV", "CLIP/A_LINK.MP4",
                            "DCIM/BAD\nNAME.JPG"})
    set_mtime(card / early, 1000, 0);
  // Set after the loop, so the clip ends at 2000 even if the call for A_LINK.MP4 went through the
  // link.
  set_mtime(card / "CLIP/C0001.MP4", 2000, 0);
  // IMG_2 has the smaller fraction of a second, so a comparison that included fractions would
  // choose it over IMG_1.
  set_mtime(card / "DCIM/IMG_2.JPG", 3000, 100);
  set_mtime(card / "DCIM/IMG_1.JPG", 3000, 900);  // the same second: byte order decides

  auto chosen = first_of_each_kind(card.path());
  // The card has no sound file, and a kind without a match adds no entry.
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].path, card / "CLIP/C0001.MP4");
  EXPECT_EQ(chosen[1].rel, "DCIM/IMG_1.JPG");
  // The probe fills both model and serial of the clip, so only the still is left for ExifTool.
  EXPECT_EQ(cameras_text(card_cameras(card.path(), kFfprobe)),
            R"([{"kind":"clip","file":"CLIP/C0001.MP4","make":"Sony","model":"ILME-FX3","serial":"5012345"},)"
            R"({"kind":"still","file":"DCIM/IMG_1.JPG","make":"Canon","model":"Canon EOS R5","serial":"0123"}])");
  // Without ffprobe the clip is looked up with ExifTool alone, which knows nothing of it here.
  EXPECT_EQ(cameras_text(card_cameras(card.path(), std::nullopt)),
            R"([{"kind":"still","file":"DCIM/IMG_1.JPG","make":"Canon","model":"Canon EOS R5","serial":"0123"}])");
}

TEST(CardCamera, EncoderTextsOfDronesAndOtherCameras) {
  const std::pair<std::string, std::string> cases[] = {
      {"DJI FC3582", R"({"kind":"clip","file":"DCIM/A.MOV","make":"DJI","model":"FC3582","serial":""})"},
      {"GoPro HERO", R"({"kind":"clip","file":"DCIM/A.MOV","make":"","model":"GoPro HERO","serial":""})"},
  };
  // Each case gets a card of its own, so the earliest clip is the one just tagged.
  for (const auto& [encoder, want] : cases) {
    TempDir card;
    ASSERT_TRUE(write_clip(card / "DCIM/A.MOV"));
    ASSERT_TRUE(tag(card / "DCIM/A.MOV", {"-Encoder=" + encoder}));
    // Nothing supplies a serial here, and a record with only a model is still kept.
    EXPECT_EQ(cameras_text(card_cameras(card.path(), kFfprobe)), "[" + want + "]") << encoder;
  }
}

TEST(CardCamera, AClipNamedByItsProbeGetsOnlyItsSerialFromExifTool) {
  TempDir card;
  ASSERT_TRUE(write_clip(card / "CLIP/C0001.MP4"));
  // The make and model tags are decoys: the sidecar below already names both, so "Other" must not
  // replace them. It holds no serial, which is what sends the clip to ExifTool.
  ASSERT_TRUE(tag(card / "CLIP/C0001.MP4", {"-XMP-aux:SerialNumber=777", "-XMP-tiff:Make=Other", "-XMP-tiff:Model=Other"}));
  write_file(card / "CLIP/C0001M01.XML", R"(<Device manufacturer="Sony" modelName="ILME-FX3"/>)");
  EXPECT_EQ(cameras_text(card_cameras(card.path(), kFfprobe)),
            R"([{"kind":"clip","file":"CLIP/C0001.MP4","make":"Sony","model":"ILME-FX3","serial":"777"}])");
}

TEST(CardCamera, NothingLearnedIsAnEmptyListOverTheBridge) {
  TempDir card;
  fs::create_directories(card / "DCIM");
  ASSERT_TRUE(testing::write_jpeg(card / "DCIM/IMG_1.JPG"));
  // The extension alone gets this file chosen, and then neither tool learns a camera from it. Its
  // record stays empty, as does that of the untagged JPEG, and both are dropped.
  write_file(card / "REC/A.WAV", "not a sound file");
  testing::TempHome home;
  testing::AppWith app{register_offload_more_commands};
  auto got = testing::call(app, "offload_card_camera", {{"path", card.path().string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array());
  // A folder that doesn't exist gives the same empty list instead of an error; a path that isn't
  // absolute is refused.
  got = testing::call(app, "offload_card_camera", {{"path", (card / "missing").string()}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json::array());
  EXPECT_EQ(testing::call(app, "offload_card_camera", {{"path", "DCIM"}}).error(), "Not a full file path: DCIM");
}

}  // namespace
}  // namespace quenwick_lib
