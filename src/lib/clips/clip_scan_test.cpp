// The clip scan end to end: one generated folder of real ffmpeg clips, a clip ExifTool reads a
// position from, drone telemetry, a raw clip with its proxy, a CinemaDNG folder, sound files,
// empty and broken files; the events the page sees, in order; and, with a scripted ffprobe and
// a scripted ExifTool in a resources folder, what real clips can't show.
#include "lib/clips/clip_scan.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "lib/clips/clips_testing.hpp"
#include "lib/commands.hpp"
#include "lib/exiftool.hpp"
#include "lib/feature_commands.hpp"
#include "lib/settings_files.hpp"
#include "lib/testing.hpp"
#include "raw_fixtures.hpp"
#include "sound/bwf_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
namespace bt = sound::testing;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
using testing::script;

// A clip of coloured frames; `extra` goes before the output name.
bool clip(const fs::path& path, double seconds, std::vector<std::string> extra = {}) {
  std::vector<std::string> args{"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=25:d=" + std::to_string(seconds),
                                "-c:v", "mpeg4"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path.string());
  return ffmpeg(args);
}

bool exiftool(std::vector<std::string> args) {
  args.insert(args.begin(), "-overwrite_original");
  auto r = run_et(args);
  return r && r->ok;
}

const char* kDroneSrt =
    "1\r\n00:00:00,000 --> 00:00:00,033\r\n<font size=\"28\">FrameCnt: 1, DiffTime: 33ms\r\n"
    "2023-05-06 12:34:56.789\r\n[iso : 100] [latitude: 22.5329] [longitude: 113.9488] [rel_alt: 1.0]</font>\r\n\r\n"
    "2\r\n00:00:00,033 --> 00:00:00,066\r\n2023-05-06 12:34:58.000\r\n[latitude: 22.5330] [longitude: 113.9489]\r\n\r\n"
    "3\r\n00:00:10,000 --> 00:00:10,033\r\n2023-05-06 12:35:07.000\r\n[latitude: 22.5340] [longitude: 113.9490]\r\n";

class ClipScan : public ::testing::Test {
 protected:
  ClipScan() {
    fs::create_directories(dir_);
    app_.set_event_sink([this](const std::string& event, const Json& payload, const std::string&) {
      std::lock_guard lock(mu_);
      events_.push_back(event + " " + quenwick_json::compact(payload));
    });
  }
  ~ClipScan() override { unsetenv("QUENWICK_RESOURCES_DIR"); }

  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::string at(const std::string& rel) const { return (dir_ / rel).string(); }
  const ClipInfo* record(const std::vector<ClipInfo>& records, const std::string& rel) const {
    for (const auto& r : records)
      if (r.path == at(rel)) return &r;
    return nullptr;
  }
  // The command's answer, or its error text as a JSON text.
  Json call(const Json& args) {
    std::promise<CommandResult> p;
    handle_call(app_, Call{"scan_videos", args, "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
    auto r = p.get_future().get();
    return r ? *r : Json(r.error());
  }

  testing::TempHome home_;
  fs::path dir_ = home_.root() / "shoot";
  testing::AppWith app_{register_clip_commands};
  std::mutex mu_;
  std::vector<std::string> events_;
};

TEST_F(ClipScan, OneFolderOfEveryKindEndToEnd) {
  // A clip whose position ExifTool reads from its QuickTime location.
  ASSERT_TRUE(clip(dir_ / "a.mov", 1, {"-metadata", "location=+51.5007-000.1246/"}));
  // A drone clip with its telemetry: the position and the thinned flight path come from it.
  ASSERT_TRUE(clip(dir_ / "drone.mp4", 1));
  write_file(dir_ / "drone.SRT", kDroneSrt);
  write_file(dir_ / "empty.mov", "");
  write_file(dir_ / "broken.mp4", "this is no clip");
  // A raw clip ffprobe can't read, with the proxy the camera wrote beside it.
  write_file(dir_ / "A001C003.braw", "BRAW, but not really");
  ASSERT_TRUE(clip(dir_ / "A001C003_proxy.mov", 2, {"-metadata", "creation_time=2024-03-05T10:20:30Z"}));
  // A CinemaDNG folder: two frames, the first tagged.
  quenwick_rawdecode::testing::Dng dng;
  dng.make = "Blackmagic Design";
  dng.model = "Pocket";
  write_file(dir_ / "CINE" / "F_0001.dng", quenwick_rawdecode::testing::cfa_dng(dng));
  ASSERT_TRUE(exiftool({"-FrameRate=24", "-DateTimeOriginal=2024:05:06 10:11:12", at("CINE/F_0001.dng")}));
  fs::copy_file(dir_ / "CINE" / "F_0001.dng", dir_ / "CINE" / "F_0002.dng");
  // A camera's separate sound beside its clip is left out; a recorder's file stays.
  ASSERT_TRUE(clip(dir_ / "SC1_T2.mov", 0.4));
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=0.5", at("SC1_T2.WAV")}));
  write_file(dir_ / "sound.wav",
             bt::wave({bt::fmt_chunk(48000), bt::bext_chunk("Sound Devices 833", "2024-03-05", "10:20:30", 1'728'000'000),
                       bt::chunk("iXML", "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><CIRCLED>TRUE</CIRCLED>"
                                         "<TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST></BWFXML>"),
                       bt::chunk("data", std::string(9600, '\0'))}));
  // A Sony clip (its sidecar names the maker) never goes to the embedded-GPS lookup.
  ASSERT_TRUE(clip(dir_ / "C0001.MP4", 0.4));
  write_file(dir_ / "C0001M01.XML", R"(<NonRealTimeMeta><Device manufacturer="SONY" modelName="FX3"/></NonRealTimeMeta>)");
  // Blanks, "=" and "$" in a name reach ffprobe and ExifTool unchanged.
  ASSERT_TRUE(clip(dir_ / "a = $1.mov", 0.4));
  // A name with a line break and a pipe are left out with a note: a pipe would keep ffprobe waiting.
  ASSERT_TRUE(clip(dir_ / "line\nbreak.mov", 0.4));
  ASSERT_EQ(::mkfifo((dir_ / "pipe.mov").c_str(), 0600), 0);

  auto result = call(Json{{"targets", Json::array({dir_.string()})}});
  ASSERT_TRUE(result.is_array()) << result;
  auto records = quenwick_json::read<std::vector<ClipInfo>>(result);
  ASSERT_TRUE(records) << records.error().reason;
  std::vector<std::string> names;
  for (const auto& r : *records) names.push_back(r.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"A001C003.braw", "C0001.MP4", "CINE", "SC1_T2.mov", "a = $1.mov", "a.mov",
                                             "drone.mp4", "sound.wav"}));
  ASSERT_EQ(result[0].size(), 31u);
  EXPECT_EQ(result[0].begin().key(), "path");
  EXPECT_TRUE(result[0]["lat"].is_null());
  EXPECT_FALSE(result[0].contains("codec"));

  const ClipInfo* a = record(*records, "a.mov");
  ASSERT_TRUE(a && a->lat && a->lon);
  EXPECT_NEAR(*a->lat, 51.5007, 1e-9);
  EXPECT_NEAR(*a->lon, -0.1246, 1e-9);
  EXPECT_FALSE(a->raw_format);

  const ClipInfo* drone = record(*records, "drone.mp4");
  ASSERT_TRUE(drone && drone->lat);
  EXPECT_EQ(*drone->lat, 22.5329);
  EXPECT_EQ(*drone->lon, 113.9488);
  ASSERT_EQ(drone->srt_track.size(), 2u);  // 12:34:58 is within ten seconds of the first point
  EXPECT_EQ(drone->srt_track[0], TrackPoint("2023:05:06 12:34:56", 22.5329, 113.9488));
  EXPECT_EQ(std::get<0>(drone->srt_track[1]), "2023:05:06 12:35:07");

  const ClipInfo* braw = record(*records, "A001C003.braw");
  ASSERT_TRUE(braw);
  EXPECT_EQ(braw->raw_format, "Blackmagic RAW");
  EXPECT_EQ(braw->proxy, at("A001C003_proxy.mov"));
  EXPECT_EQ(braw->captured, "2024:03:05 10:20:30");
  EXPECT_DOUBLE_EQ(braw->duration_sec, 2.0);
  EXPECT_EQ(std::tie(braw->fps_num, braw->fps_den, braw->frames), std::make_tuple(25u, 1u, 50u));
  EXPECT_EQ(std::tie(braw->width, braw->height), std::make_tuple(0u, 0u));  // never the proxy's size

  const ClipInfo* cine = record(*records, "CINE");
  ASSERT_TRUE(cine);
  EXPECT_EQ(cine->raw_format, "CinemaDNG");
  EXPECT_EQ(cine->frames, 2u);
  EXPECT_EQ(cine->make, "Blackmagic Design");
  EXPECT_EQ(cine->captured, "2024:05:06 10:11:12");
  EXPECT_EQ(std::tie(cine->fps_num, cine->fps_den), std::make_tuple(24u, 1u));
  EXPECT_EQ(std::tie(cine->width, cine->height), std::make_tuple(64u, 64u));

  const ClipInfo* sound = record(*records, "sound.wav");
  ASSERT_TRUE(sound);
  EXPECT_TRUE(sound->audio_only);
  EXPECT_EQ(std::tie(sound->make, sound->model), std::make_tuple("Sound Devices", "833"));
  EXPECT_EQ(sound->timecode, "10:00:00:00");
  EXPECT_EQ(sound->scene, "12A");
  EXPECT_TRUE(sound->circled);
  EXPECT_EQ(sound->tracks, std::vector<std::string>{"Boom"});

  EXPECT_EQ(record(*records, "C0001.MP4")->make, "SONY");
  EXPECT_EQ(record(*records, "a = $1.mov")->fps_num, 25u);  // what ffprobe gave

  // The notes of the walk come first; skipped paths count in the "clips" progress; only
  // SC1_T2.mov and "a = $1.mov" are looked into for GPS (the Sony clip, the sound file, the raw
  // clips and the clips with a position are not).
  const auto seen = events();
  ASSERT_EQ(seen.size(), 17u);
  EXPECT_TRUE(seen[0].starts_with("scan-skipped \"" + at("line")) && seen[0].ends_with(" has a line break in its name, so it was left out.\""))
      << seen[0];
  EXPECT_EQ(seen[1], "scan-skipped \"" + at("pipe.mov") + " isn't a file (it is a pipe, a socket or a device), so it was left out.\"");
  const std::string broken_text = seen[10];
  EXPECT_TRUE(broken_text.starts_with("scan-skipped \"ffprobe couldn't read " + at("broken.mp4") + ": ")) << broken_text;
  EXPECT_TRUE(broken_text.ends_with(", so it was left out.\"")) << broken_text;
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.end()),
            (std::vector<std::string>{
                "scan-skipped \"" + at("empty.mov") + " is empty (0 bytes), so it was left out.\"",
                R"(scan-progress {"stage":"clips","done":0,"total":9})",
                R"(scan-progress {"stage":"clips","done":1,"total":9})",
                R"(scan-progress {"stage":"clips","done":2,"total":9})",
                R"(scan-progress {"stage":"clips","done":3,"total":9})",
                R"(scan-progress {"stage":"clips","done":4,"total":9})",
                R"(scan-progress {"stage":"clips","done":5,"total":9})",
                R"(scan-progress {"stage":"clips","done":6,"total":9})",
                broken_text,
                R"(scan-progress {"stage":"clips","done":7,"total":9})",
                R"(scan-progress {"stage":"clips","done":8,"total":9})",
                R"(scan-progress {"stage":"clips","done":9,"total":9})",
                R"(scan-progress {"stage":"clip GPS","done":0,"total":2})",
                R"(scan-progress {"stage":"clip GPS","done":1,"total":2})",
                R"(scan-progress {"stage":"clip GPS","done":2,"total":2})",
            }));
}

TEST_F(ClipScan, BadTargetsEmptyListsAndFoldersWithoutClips) {
  write_file(dir_ / "notes.txt", "no clip");
  const std::pair<Json, Json> cases[] = {
      {Json{{"targets", Json::array()}}, Json::array()},
      {Json{{"targets", Json::array({dir_.string(), at("missing")})}}, Json::array()},
      {Json{{"targets", Json::array({dir_.string(), "shoot/a.mov"})}}, Json("Not a full file path: shoot/a.mov")},
      {Json{{"targets", Json::array({at("a\nb.mov")})}}, Json("Not a full file path: " + at("a\nb.mov"))},
  };
  for (const auto& [args, want] : cases) EXPECT_EQ(call(args), want) << args;
  EXPECT_TRUE(events().empty());
}

// What real clips can't show, from a scripted ffprobe (which hands every other file to the
// real one) and a scripted ExifTool whose answer is no JSON.
TEST_F(ClipScan, RawRatesProResRawAndAnExifToolThatAnswersNonsense) {
  const fs::path resources = home_.root() / "resources";
  script(resources / "ffmpeg" / "ffprobe",
         "for a; do f=\"$a\"; done\n"
         "case \"$f\" in\n"
         "  *.R3D) echo '{\"streams\":[{\"codec_type\":\"video\",\"r_frame_rate\":\"24000/1001\",\"nb_frames\":\"240\"}],"
         "\"format\":{}}' ;;\n"
         "  *prr.mov) echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"prores_raw\"}],"
         "\"format\":{\"duration\":\"1.0\"}}' ;;\n"
         "  *) exec /usr/bin/ffprobe \"$@\" ;;\n"
         "esac\n");
  write_file(resources / "exiftool" / "exiftool", "print \"not json\\n\";\n");  // run by Perl
  setenv("QUENWICK_RESOURCES_DIR", resources.c_str(), 1);
  write_file(dir_ / "A001_C002_0101AB_001.R3D", "red");
  write_file(dir_ / "A001_C002_0101AB_002.R3D", "red, the next segment");
  write_file(dir_ / "prr.mov", "prores raw");
  ASSERT_TRUE(clip(dir_ / "plain.mov", 0.4, {"-metadata", "location=+51.5007-000.1246/"}));

  auto records = quenwick_json::read<std::vector<ClipInfo>>(call(Json{{"targets", Json::array({dir_.string()})}}));
  ASSERT_TRUE(records) << records.error().reason;
  ASSERT_EQ(records->size(), 3u);
  const ClipInfo* red = record(*records, "A001_C002_0101AB_001.R3D");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->raw_format, "RED R3D");
  EXPECT_NEAR(red->duration_sec, 10.01, 1e-9);  // 240 frames at 24000/1001
  EXPECT_EQ(record(*records, "prr.mov")->raw_format, "ProRes RAW");
  EXPECT_FALSE(record(*records, "plain.mov")->lat);  // no ExifTool answer, no position
  // ProRes RAW is looked into for GPS, RED isn't.
  const auto seen = events();
  EXPECT_EQ(std::vector<std::string>(seen.end() - 3, seen.end()),
            (std::vector<std::string>{R"(scan-progress {"stage":"clip GPS","done":0,"total":2})",
                                      R"(scan-progress {"stage":"clip GPS","done":1,"total":2})",
                                      R"(scan-progress {"stage":"clip GPS","done":2,"total":2})"}));
}

// The raw pass with a scripted RAW clip helper among the resources and a scripted art-cmd set in
// tools.json: what each reads of its clips fills the records; a helper that fails keeps the clip.
TEST_F(ClipScan, TheRawClipHelperAndArtCmdFillRawClips) {
  const fs::path resources = home_.root() / "resources";
  script(resources / "vedezad" / "quenwick-vedezad",
         "case \"$2\" in\n"
         "  *.braw) echo '{\"ok\":true,\"format\":\"BRAW\",\"width\":6144,\"height\":3456,\"frames\":250,\"fps\":25,"
         "\"timecode\":\"10:00:00:00\",\"make\":\"Blackmagic Design\",\"model\":\"URSA Mini Pro 12K\",\"hasAudio\":true,"
         "\"metadata\":{}}' ;;\n"
         "  *) echo 'SDK missing' >&2; exit 1 ;;\n"
         "esac\n");
  setenv("QUENWICK_RESOURCES_DIR", resources.c_str(), 1);
  const fs::path art = home_.root() / "art-cmd";
  script(art, "[ \"$1\" = export ] || exit 1\n"
              "echo '{\"clip\":{\"camera\":{\"cameraModel\":\"ALEXA 35\",\"cameraSerial\":\"35001\"},\"projectFps\":24,"
              "\"imageWidth\":4608,\"imageHeight\":3164}}' > \"$7\"\n");
  ASSERT_TRUE(save_app_file("tools.json", R"({"artCmd":")" + art.string() + R"("})"));
  write_file(dir_ / "A001C001.braw", "braw");
  write_file(dir_ / "B001C001.R3D", "red");
  write_file(dir_ / "ARRI" / "A_0001.ari", "ari");

  auto records = quenwick_json::read<std::vector<ClipInfo>>(call(Json{{"targets", Json::array({dir_.string()})}}));
  ASSERT_TRUE(records) << records.error().reason;
  ASSERT_EQ(records->size(), 3u);
  const ClipInfo* braw = record(*records, "A001C001.braw");
  ASSERT_TRUE(braw);
  EXPECT_EQ(std::tie(braw->make, braw->model, braw->width, braw->height, braw->frames, braw->fps_num, braw->fps_den),
            std::make_tuple("Blackmagic Design", "URSA Mini Pro 12K", 6144u, 3456u, 250u, 25u, 1u));
  EXPECT_DOUBLE_EQ(braw->duration_sec, 10.0);
  EXPECT_EQ(braw->timecode, "10:00:00:00");
  EXPECT_TRUE(braw->has_audio);
  const ClipInfo* red = record(*records, "B001C001.R3D");
  ASSERT_TRUE(red);
  EXPECT_EQ(red->raw_format, "RED R3D");
  EXPECT_EQ(red->make, "");
  const ClipInfo* ari = record(*records, "ARRI");
  ASSERT_TRUE(ari);
  EXPECT_EQ(std::tie(ari->make, ari->model, ari->serial, ari->fps_num, ari->width), std::make_tuple("ARRI", "ALEXA 35", "35001", 24u, 4608u));
}

}  // namespace
}  // namespace quenwick_lib
