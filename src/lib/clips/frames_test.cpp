// Frame extraction over real ffmpeg clips, WAV files and CinemaDNG frames the test makes, with
// scripted stand-ins where the real part can't run here: the RAW clip helper, art-cmd, and an
// ffprobe that names ProRes RAW (this computer's ffmpeg neither names nor decodes it). An ffmpeg
// wrapper logs each run's arguments before handing them to the real ffmpeg.
#include "lib/clips/frames.hpp"

#include <cstdlib>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lib/clips/clips_testing.hpp"
#include "lib/commands.hpp"
#include "lib/feature_commands.hpp"
#include "lib/previews/preview.hpp"
#include "lib/testing.hpp"
#include "quenwick_image/image.hpp"
#include "raw_fixtures.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::write_file;
using testing::ffmpeg;
using testing::script;

// A final line end adds no empty line: "a\nb\n" gives two. On a last line without one, `nl - at`
// is huge and `substr` cuts it to what is left.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const auto nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// Gives each test its own card, output folder and temporary folder. TMPDIR points at the last, so
// the private working folders land there and `tmp_empty` can tell whether a call left one behind.
// `tools_` starts with the logging ffmpeg and the real ffprobe; a test that needs the RAW helper
// or art-cmd sets it itself.
class Frames : public ::testing::Test {
 protected:
  Frames() {
    fs::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // Logs "-ss" and "-vf" of every run, then runs the real ffmpeg.
    script(wrapper_, "ss=; vf=; prev=; for a; do [ \"$prev\" = -ss ] && ss=\"$a\"; [ \"$prev\" = -vf ] && vf=\"$a\"; prev=\"$a\"; done\n"
                     "echo \"$ss|$vf\" >> '" + log_.string() + "'\nexec /usr/bin/ffmpeg \"$@\"\n");
    tools_.ffmpeg = wrapper_;
    tools_.ffprobe = "/usr/bin/ffprobe";
  }
  // The variable belongs to the whole process, so it must not outlast the fixture.
  ~Frames() override { ::unsetenv("TMPDIR"); }

  std::expected<std::vector<std::string>, std::string> extract(const fs::path& clip, double seconds, std::uint32_t count,
                                                               std::uint32_t max_px = 320, bool boost = false) {
    // The wrapper appends to the log, so it is removed first: `logged` then shows the runs of this
    // call alone.
    fs::remove(log_);
    return extract_frames(tools_, quenwick_base::real_files(), {clip.string(), out_.string(), seconds, count, max_px, boost});
  }
  std::vector<std::string> logged() const { return lines_of(read_file(log_)); }
  // Puts the expected name together without `frame_namer`. Here `k` counts from 1, as in the file
  // name, while the namer is called with 0 for the first picture.
  std::string name(const fs::path& clip, int k) const {
    const auto parts = previews::still_name(clip);
    return (out_ / (parts.stem + "_" + (parts.upper_ext.empty() ? "SEQ" : parts.upper_ext) + "_" +
                    previews::folder_tag(clip) + "_f" + std::to_string(k) + ".jpg"))
        .string();
  }
  std::vector<std::string> names(const fs::path& clip, int n) const {
    std::vector<std::string> out;
    for (int k = 1; k <= n; ++k) out.push_back(name(clip, k));
    return out;
  }
  bool tmp_empty() const { return fs::is_empty(tmp_); }
  static quenwick_image::Size size_of(const std::string& path) { return quenwick_image::read_size(path).value_or(quenwick_image::Size{}); }

  // Declared first because the paths below are initialised from its root.
  testing::TempHome home_;
  const fs::path dir_ = home_.root() / "card";
  const fs::path out_ = home_.root() / "previews";
  const fs::path tmp_ = home_.root() / "tmp";
  const fs::path wrapper_ = home_.root() / "bin/ffmpeg";
  const fs::path log_ = home_.root() / "ffmpeg.log";
  ClipTools tools_;
};

// Makes a moving test pattern at 25 frames a second; ffmpeg picks the container from the path's
// extension.
bool clip(const fs::path& path, double seconds, const char* size = "320x180") {
  fs::create_directories(path.parent_path());
  return ffmpeg({"-f", "lavfi", "-i", fmt::format("testsrc2=s={}:r=25:d={}", size, seconds), "-c:v", "mpeg4", path.string()});
}

TEST_F(Frames, OrdinaryClipsAtTheMiddlesOfEqualSlices) {
  const fs::path mov = dir_ / "A001C002.MOV";
  ASSERT_TRUE(clip(mov, 10, "640x360"));
  EXPECT_EQ(extract(mov, 10, 4), names(mov, 4));
  EXPECT_TRUE(name(mov, 1).find("/A001C002_MOV_") != std::string::npos);
  std::vector<std::string> times;
  for (const auto& line : logged()) times.push_back(line.substr(0, line.find('|')));
  // Ten seconds in four slices of 2.5, each seen at its middle: (0 + 0.5) * 10 / 4 = 1.25, then
  // 2.5 further each time.
  EXPECT_EQ(times, (std::vector<std::string>{"1.250", "3.750", "6.250", "8.750"}));
  // "1.250|" is six characters, so the filter starts at index 6.
  EXPECT_EQ(logged()[0].substr(6), "scale='min(iw,320)':-2");
  EXPECT_EQ(size_of(name(mov, 1)), (quenwick_image::Size{320, 180}));

  // The counts with an ffmpeg that only logs and copies one picture: 60 decodes prove nothing more.
  const fs::path picture = home_.root() / "picture.jpg";
  // Copied out of the output folder because the next calls write to the same names. The new script
  // copies it to its last argument, which is where `Grabber::picture` puts the output path.
  fs::copy_file(name(mov, 1), picture);
  script(wrapper_, "ss=; prev=; for a; do [ \"$prev\" = -ss ] && ss=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
                   "echo \"$ss|\" >> '" + log_.string() + "'\ncp '" + picture.string() + "' \"$last\"\n");
  struct Case {
    double seconds;
    std::uint32_t count;
    std::size_t pictures;
  } cases[] = {{0, 3, 3}, {10, 0, 1}, {0, 500, 60}};
  // A count of 0 is raised to 1 and 500 is cut to 60. With a length of 0 there are no slices to
  // spread over, so the runs seek to 0.000 and still give the number of pictures asked for.
  for (const auto& c : cases) {
    auto made = extract(mov, c.seconds, c.count);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->size(), c.pictures) << c.count;
    if (c.seconds == 0) {
      EXPECT_EQ(logged().back().substr(0, 6), "0.000|");
    }
  }
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Frames, NamesThatToolsCouldMisread) {
  // "%" is no picture pattern to ffmpeg here, and "{n}" in a raw clip's name keeps the helper out
  // (it would number the wrong "{n}"): that clip takes its proxy.
  const fs::path percent = dir_ / "take 100%d.mov";
  ASSERT_TRUE(clip(percent, 1));
  EXPECT_EQ(extract(percent, 1, 2), names(percent, 2));
  const fs::path braces = dir_ / "A{n}.R3D";
  write_file(braces, "red");
  ASSERT_TRUE(clip(dir_ / "Proxy/A{n}_proxy.mov", 1));
  const fs::path helper_log = home_.root() / "helper.log";
  tools_.vedezad = home_.root() / "quenwick-vedezad";
  script(*tools_.vedezad, "echo \"$@\" >> '" + helper_log.string() + "'\necho '{\"ok\":false,\"error\":\"no SDK\"}'\n");
  EXPECT_EQ(extract(braces, 1, 2), names(braces, 2));
  // The script logs before it fails, so a missing log shows it was never started, not merely that
  // its error was passed over.
  EXPECT_FALSE(fs::exists(helper_log));
}

TEST_F(Frames, SoundFilesGiveOneWaveform) {
  const fs::path wav = dir_ / "SC1_T2.WAV";
  fs::create_directories(dir_);
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=d=1", wav.string()}));
  // The width is held between 320 and 1920 and the height is 9/16 of it: 2048 becomes 1920x1080,
  // 100 becomes 320x180, and 640 stays as asked. The count of 5 has no effect on a sound file.
  for (auto [max_px, want] : {std::pair{2048u, quenwick_image::Size{1920, 1080}}, {100u, {320, 180}}, {640u, {640, 360}}}) {
    auto made = extract(wav, 1, 5, max_px);
    ASSERT_TRUE(made) << made.error();
    ASSERT_EQ(*made, names(wav, 1));
    EXPECT_EQ(size_of(made->front()), want) << max_px;
  }
  const fs::path broken = dir_ / "broken.wav";
  write_file(broken, "RIFF but no sound");
  auto made = extract(broken, 1, 3);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Couldn't draw the waveform of " + broken.string() + ": ")) << made.error();
  // Longer than the fixed words alone, so ffmpeg's own error text must follow them.
  EXPECT_GT(made.error().size(), ("Couldn't draw the waveform of " + broken.string() + ": ").size());
}

TEST_F(Frames, CinemaDngFramesAreDecodedOneByOne) {
  const fs::path seq = dir_ / "A001";
  for (int i = 1; i <= 5; ++i)
    write_file(seq / fmt::format("A001_{:04}.dng", i), quenwick_rawdecode::testing::cfa_dng({.frame_rate = 24, .width = 256, .height = 128}));
  // Ten pictures asked of five frames give five, since the count is capped at the frames there
  // are.
  auto made = extract(seq, 0, 10, 2048);
  EXPECT_EQ(made, names(seq, 5));
  EXPECT_TRUE(name(seq, 1).find("/A001_SEQ_") != std::string::npos);
  EXPECT_EQ(size_of(name(seq, 1)), (quenwick_image::Size{256, 128}));  // half size would be smaller: the full decode
  // The edge of 10 is raised to 64. Half size is 128x64, already large enough, so no full decode
  // is needed before shrinking to 64x32.
  made = extract(seq, 0, 2, 10);
  EXPECT_EQ(made, names(seq, 2));
  EXPECT_EQ(size_of(name(seq, 1)), (quenwick_image::Size{64, 32}));  // never below 64
  EXPECT_TRUE(logged().empty() || logged() == std::vector<std::string>{""});  // no ffmpeg run

  write_file(dir_ / "stills/a.dng", quenwick_rawdecode::testing::cfa_dng());
  write_file(dir_ / "stills/b.dng", quenwick_rawdecode::testing::cfa_dng());
  EXPECT_EQ(extract(dir_ / "stills", 0, 3), std::unexpected((dir_ / "stills").string() + " isn't a clip"));
  // ARRIRAW frames without art-cmd: nothing reads them.
  write_file(dir_ / "ari/A_0001.ari", "x");
  EXPECT_EQ(extract(dir_ / "ari", 0, 3), std::unexpected(no_picture("ARRIRAW", dir_ / "ari")));
}

TEST_F(Frames, RawClipsThroughTheHelperTheirProxiesOrAMessage) {
  const fs::path r3d = dir_ / "A001_C003.R3D";
  write_file(r3d, "red");
  const fs::path helper_log = home_.root() / "helper.log";
  tools_.vedezad = home_.root() / "quenwick-vedezad";
  // Writes n pictures at the pattern, numbered from 1, and names them.
  script(*tools_.vedezad, "echo \"$1 $3 $4\" >> '" + helper_log.string() + "'\n"
                          "list=; i=1; while [ $i -le \"$4\" ]; do f=$(echo \"$5\" | sed \"s/{n}/$i/\")\n"
                          "  cp '" + (home_.root() / "frame.jpg").string() + "' \"$f\"; list=\"$list${list:+,}\\\"$f\\\"\"; i=$((i+1)); done\n"
                          "echo 'reading'; echo \"{\\\"ok\\\":true,\\\"frames\\\":[$list]}\"\n");
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x36", "-frames:v", "1", (home_.root() / "frame.jpg").string()}));
  EXPECT_EQ(extract(r3d, 10, 3, 2048), names(r3d, 3));
  // A single log line: one run made all three pictures, and the size was handed on as given.
  EXPECT_EQ(read_file(helper_log), "frames 2048 3\n");
  EXPECT_TRUE(fs::exists(name(r3d, 3)));

  // A helper that fails, and no proxy: its words in the message.
  script(*tools_.vedezad, "echo '{\"ok\":false,\"error\":\"R3D SDK couldn'\"'\"'t open the clip (status 3)\"}'\n");
  // The helper's error is held back while a proxy is looked for, and is reported only once that
  // fails too.
  EXPECT_EQ(extract(r3d, 10, 3), std::unexpected(std::string("A001_C003.R3D (RED R3D): the raw decoder couldn't read it: "
                                                             "R3D SDK couldn't open the clip (status 3)")));
  // Without the helper, the message for a raw clip without a picture.
  tools_.vedezad.reset();
  EXPECT_EQ(extract(r3d, 10, 3), std::unexpected(no_picture("RED R3D", r3d)));

  // A Canon Cinema RAW Light clip never goes to the helper: frames from its proxy in a Proxy folder.
  const fs::path crm = dir_ / "B001C004.CRM";
  write_file(crm, "canon");
  // First without a proxy, then the same call again once one with the same stem lies in the Proxy
  // folder.
  EXPECT_EQ(extract(crm, 2, 2), std::unexpected(no_picture("Canon Cinema RAW Light", crm)));
  ASSERT_TRUE(clip(dir_ / "Proxy/B001C004.mp4", 2));
  EXPECT_EQ(extract(crm, 2, 2), names(crm, 2));
  EXPECT_TRUE(no_picture("Canon Cinema RAW Light", crm).starts_with("No picture for B001C004.CRM (Canon Cinema RAW Light) yet: "));

  // An ordinary clip that ffmpeg can't read is never a raw clip's message.
  write_file(dir_ / "broken.mp4", "no clip");
  EXPECT_EQ(extract(dir_ / "broken.mp4", 1, 3), std::unexpected("Couldn't grab frames from " + (dir_ / "broken.mp4").string()));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Frames, ProResRawIsReadDirectlyWithItsFilter) {
  const fs::path prr = dir_ / "prr.mov";
  ASSERT_TRUE(clip(prr, 1));
  // Looks at the last argument, the clip's path, and claims ProRes RAW for prr.mov alone. The file
  // is really ordinary MPEG-4, so the real ffmpeg can run the ProRes RAW filter over it.
  script(home_.root() / "bin/ffprobe", "for a; do f=\"$a\"; done\ncase \"$f\" in\n"
         "  *prr.mov) echo '{\"streams\":[{\"codec_type\":\"video\",\"codec_name\":\"prores_raw\"}],\"format\":{}}' ;;\n"
         "  *) exec /usr/bin/ffprobe \"$@\" ;;\nesac\n");
  tools_.ffprobe = home_.root() / "bin/ffprobe";
  auto made = extract(prr, 1, 1, 320, true);
  ASSERT_TRUE(made) << made.error();
  const std::string vf = logged()[0].substr(logged()[0].find('|') + 1);
  EXPECT_TRUE(vf.starts_with("scale='min(iw,320)':-2,format=rgb48le,normalize=independence=1:smoothing=0,lutrgb=r='gammaval(0.4545)'")) << vf;
  // The boost must come straight after the gamma step, since it is meant to work on the stretched
  // picture and not on the linear signal.
  EXPECT_NE(vf.find("gammaval(0.4545)',lutyuv=y='minval+(maxval-minval)*pow(clip(((val-minval)/(maxval-minval)-0.5)*1.35"), std::string::npos) << vf;
}

TEST_F(Frames, AnMxfOfUnnamedCodecGoesToArtCmdFirst) {
  const fs::path mxf = dir_ / "A002C001.mxf";
  fs::create_directories(dir_);
  testing::unnamed_codec_mxf(mxf);
  // Without art-cmd: a camera raw clip with no proxy.
  EXPECT_EQ(extract(mxf, 2, 2), std::unexpected(no_picture("Camera raw", mxf)));
  // Larger than the 320 asked for, so the size checked below shows that the picture was also
  // scaled down.
  const fs::path tiff = home_.root() / "frame.tif";
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "color=c=orange:s=640x360", "-frames:v", "1", tiff.string()}));
  tools_.art_cmd = home_.root() / "art-cmd";
  script(*tools_.art_cmd, "for a; do last=\"$a\"; done\ncp '" + tiff.string() + "' \"$(dirname \"$last\")/0000000.tif\"\n");
  auto made = extract(mxf, 2, 2);
  EXPECT_EQ(made, names(mxf, 2));
  EXPECT_EQ(size_of(name(mxf, 1)), (quenwick_image::Size{320, 180}));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Frames, TheCommandRefusesBadPathsBeforeMakingAnything) {
  testing::AppWith app{register_clip_commands};
  // The reply comes through a callback, perhaps from another thread, so the promise holds the test
  // until it arrives. An error is turned into a JSON string, which lets one table compare errors
  // and results alike.
  auto call = [&](const Json& args) {
    std::promise<CommandResult> p;
    handle_call(app, Call{"extract_frames", args, "main", Reply([&](CommandResult r) { p.set_value(std::move(r)); })});
    auto r = p.get_future().get();
    return r ? *r : Json(r.error());
  };
  auto args = [&](const std::string& clip, const std::string& out) {
    return Json{{"clip", clip}, {"outDir", out}, {"durationSec", 1}, {"count", 1}, {"maxPx", 320}, {"boost", false}};
  };
  // The clip exists, so the refusals below are about how a path is written.
  ASSERT_TRUE(clip(dir_ / "a.mov", 1));
  const std::pair<Json, Json> cases[] = {
      {args("card/a.mov", out_.string()), Json("Not a full file path: card/a.mov")},
      {args((dir_ / "a\n.mov").string(), out_.string()), Json("Not a full file path: " + (dir_ / "a\n.mov").string())},
      {args((dir_ / "a.mov").string(), "previews"), Json("Not a full file path: previews")},
      {args((dir_ / "gone/").string(), out_.string()), Json("Bad file name")},
  };
  for (const auto& [a, want] : cases) EXPECT_EQ(call(a), want) << a;
  // The "gone/" case passes the path check, and the output folder is made before the empty stem is
  // refused. Removing it makes the last call create both "previews" and "new" itself.
  fs::remove_all(out_);
  const Json made = call(args((dir_ / "a.mov").string(), (out_ / "new").string()));
  EXPECT_EQ(made, Json::array({(out_ / "new" / ("a_MOV_" + previews::folder_tag(dir_ / "a.mov") + "_f1.jpg")).string()}));
}

}  // namespace
}  // namespace quenwick_lib
