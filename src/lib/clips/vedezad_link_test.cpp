// The RAW clip helper link: scripted helpers in a resources folder stand in for the program
// (the camera makers' SDKs aren't on this computer), and `info` answers written by the test
// are laid onto clip records.
#include "lib/clips/vedezad_link.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "lib/clips/clips_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using quenwick_json::Json;
using testing::script;

TEST(VedezadLink, FindsTheShippedHelperAndGivesItsExecuteBits) {
  TempDir dir("vedezad");
  const fs::path resources = dir / "resources", helper = resources / "vedezad/quenwick-vedezad";
  EXPECT_EQ(vedezad_tool(resources), std::nullopt);
  EXPECT_EQ(vedezad_tool(std::nullopt), std::nullopt);
  fs::create_directories(helper);  // a folder of that name is no helper
  EXPECT_EQ(vedezad_tool(resources), std::nullopt);
  fs::remove(helper);

  write_file(helper, "#!/bin/sh\n");
  // Mode 0600 has no execute bit, so the 0755 expected below can come from the look-up alone.
  fs::permissions(helper, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(vedezad_tool(resources), helper);
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  fs::permissions(helper, static_cast<fs::perms>(0700));  // executable already: left as it is
  EXPECT_EQ(vedezad_tool(resources), helper);
  EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, static_cast<fs::perms>(0700));

  ::setenv("QUENWICK_RESOURCES_DIR", resources.c_str(), 1);
  // Without an argument the folder comes from the environment. The variable belongs to the whole
  // process, so it is unset right after, or later tests would see this folder.
  EXPECT_EQ(vedezad_tool(), helper);
  ::unsetenv("QUENWICK_RESOURCES_DIR");
}

// Bodies are shell scripts run as the helper. Text before and after the JSON line is passed over,
// spaces and a carriage return around it do no harm, and of two JSON lines the later counts. An
// `ok` other than true is a failure with `error` as its text, so the number 7 becomes "7". With no
// readable JSON line, what the helper wrote on standard error ends the message.
TEST(VedezadLink, ReadsTheLastJsonLineOfTheAnswer) {
  TempDir dir("vedezad");
  const fs::path helper = dir / "quenwick-vedezad";
  struct Case {
    const char* body;
    std::expected<Json, std::string> want;
  } cases[] = {
      {"echo 'decoding 1 of 3'\necho '{\"ok\":true,\"frames\":[\"/a_f1.jpg\"]}'\necho done\n",
       Json{{"ok", true}, {"frames", Json::array({"/a_f1.jpg"})}}},
      {"printf '  {\"ok\":true,\"n\":1}\\r\\n'\n", Json{{"ok", true}, {"n", 1}}},
      {"echo '{\"ok\":true}'\necho '{\"ok\":false,\"error\":\"this clip has no sound\"}'\n",
       std::unexpected(std::string("this clip has no sound"))},
      {"echo '{\"ok\":false}'\n", std::unexpected(std::string())},
      {"echo '{\"ok\":1,\"error\":7}'\n", std::unexpected(std::string("7"))},
      {"echo 'Segmentation fault' >&2\necho ' not json'\nkill -SEGV $$\n",
       std::unexpected(std::string("The raw decoder gave no answer. Segmentation fault"))},
      {"echo '{\"ok\":tr'\n", std::unexpected(std::string("The raw decoder gave no answer. "))},
      {"echo '{\"ok\":true}'\nexit 1\n", Json{{"ok", true}}},  // the exit status isn't looked at
  };
  for (const auto& c : cases) {
    script(helper, c.body);
    EXPECT_EQ(vedezad_run(helper, {"info", "/x.braw"}), c.want) << c.body;
  }
  // The arguments reach it as given, one each.
  script(helper, "printf '{\"ok\":true,\"args\":\"'; printf '%s|' \"$@\"; echo '\"}'\n");
  // printf repeats its format per argument, so three bars mean three arguments; had the path been
  // split at its space, there would be a fourth.
  EXPECT_EQ(vedezad_run(helper, {"frames", "/a b/c.r3d", "2048"})->at("args"), "frames|/a b/c.r3d|2048|");

  // A helper that hangs inside a maker's SDK is stopped at the limit and counts as failed.
  script(helper, "echo '{\"ok\":true}'\nexec sleep 300\n");
  // The helper prints a good answer and then hangs, so an answer given before the limit doesn't
  // count once the helper is stopped. `exec` puts sleep in the shell's place, so stopping the
  // helper stops the sleeper too.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(vedezad_run(helper, {"info", "/x.braw"}, std::chrono::milliseconds(300)),
            std::unexpected(std::string("The raw decoder didn't finish within 0.3 seconds, so it was stopped.")));
  // The bound is the sleep's own length: staying under it shows the helper was cut short, whatever
  // the speed of the computer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(300));

  auto missing = vedezad_run(dir / "gone", {"version"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Couldn't start the raw decoder: ")) << missing.error();
}

// Works on its own copy of `clip` and gives that back. The parse result is used unchecked, so
// `info` must be valid JSON.
ClipInfo filled(const char* info, ClipInfo clip = {}) {
  fill_from_decoder(clip, *quenwick_json::parse(info));
  return clip;
}

// Decimals near a usual rate become its fraction: 23.976 gives 24000/1001 and 24.999 gives 25/1,
// while 12.5 is kept in thousandths. Rates of 0.4 and 2500 are refused and leave 0/0. A full
// fpsNum and fpsDen pair wins over fps; half a pair is ignored. 2400 frames at 24000/1001 last
// 2400 * 1001 / 24000 = 100.1 seconds.
TEST(VedezadLink, RatesAndDurations) {
  struct Case {
    const char* info;
    std::uint32_t num, den;
    double duration;
  } cases[] = {
      {R"({"fps":23.976})", 24000, 1001, 0},
      {R"({"fps":29.97})", 30000, 1001, 0},
      {R"({"fps":25.0})", 25, 1, 0},
      {R"({"fps":24.999})", 25, 1, 0},
      {R"({"fps":12.5})", 12500, 1000, 0},
      {R"({"fps":0.4})", 0, 0, 0},
      {R"({"fps":2500})", 0, 0, 0},
      {R"({"fps":"25"})", 0, 0, 0},  // a text is no rate
      {R"({"fpsNum":24000,"fpsDen":1001,"fps":25})", 24000, 1001, 0},
      {R"({"fpsNum":24000,"fps":25})", 25, 1, 0},
      {R"({"fpsNum":24000,"fpsDen":1001,"frames":2400})", 24000, 1001, 100.1},
      {R"({"fps":25,"frames":0})", 25, 1, 7.5},  // no frames: the duration the scan had stays
  };
  for (const auto& c : cases) {
    ClipInfo before;
    before.duration_sec = 7.5;
    const ClipInfo r = filled(c.info, before);
    EXPECT_EQ(std::make_pair(r.fps_num, r.fps_den), std::make_pair(c.num, c.den)) << c.info;
    // A duration of 0 in the table stands for "unchanged", so 7.5 is expected there.
    EXPECT_NEAR(r.duration_sec, c.duration == 0 ? 7.5 : c.duration, 1e-9) << c.info;
  }
}

TEST(VedezadLink, CameraTimecodeSizeAndSound) {
  ClipInfo before;
  before.make = "RED Digital Cinema";
  before.has_audio = true;
  before.width = 1920;
  before.height = 1080;
  ClipInfo r = filled(R"({"make":"RED","model":"V-RAPTOR","serial":"","reel":"A001","timecode":"01:02:03;04",
                          "width":8192,"height":0,"hasAudio":false})", before);
  // The make the clip already had stays, although the answer gives another.
  EXPECT_EQ(r.make, "RED Digital Cinema");
  EXPECT_EQ(r.model, "V-RAPTOR");
  EXPECT_EQ(r.serial, "");
  EXPECT_EQ(r.reel, "A001");
  EXPECT_EQ(r.timecode, "01:02:03;04");
  EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(1920u, 1080u));  // only both at once
  // A false hasAudio doesn't take back sound that was found before.
  EXPECT_TRUE(r.has_audio);

  // This clip starts empty. The timecode has a one-digit hour and is refused, and an empty reel
  // counts as none.
  r = filled(R"({"timecode":"1:02:03:04","reel":"","width":6144,"height":3240,"hasAudio":true,"frames":12})");
  EXPECT_EQ(r.timecode, std::nullopt);
  EXPECT_EQ(r.reel, std::nullopt);
  EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(6144u, 3240u));
  EXPECT_TRUE(r.has_audio);
  EXPECT_EQ(r.frames, 12u);
}

// 120/1 differs from the clip's 24 and is kept; 24.2 is too near to 24 to count as another rate. A
// zero numerator makes the pair useless, so record_framerate decides.
TEST(VedezadLink, RecordingRate) {
  struct Case {
    const char* info;
    std::optional<double> want;
  } cases[] = {
      {R"({"fps":24,"metadata":{"record_framerate_numerator":"120","record_framerate_denominator":"1"}})", 120},
      {R"({"fps":24,"metadata":{"record_framerate":"24.2"}})", std::nullopt},
      {R"({"fps":24,"metadata":{"record_framerate_numerator":"48000","record_framerate_denominator":"1001"}})", 47.952},
      {R"({"fps":24,"metadata":{"record_framerate_numerator":"0","record_framerate_denominator":"1","record_framerate":"60"}})", 60},
      {R"({"metadata":{"record_framerate":"120"}})", std::nullopt},  // no clip rate to differ from
  };
  // Compared exactly, so 48000 / 1001 = 47.95204... must come out rounded to 47.952.
  for (const auto& c : cases) EXPECT_EQ(filled(c.info).record_fps, c.want) << c.info;
}

// `A001_08151423_C001` carries month 08, day 15 and the time 14:23. Month and day must match
// date_recorded; the seconds come from a timecode with the same hour and minute (41), else they
// are 00. The zone is local time minus GMT: 12:00:00 - 06:29:50 is 5:30:10, rounded to +05:30.
TEST(VedezadLink, CaptureTimeAndZone) {
  struct Case {
    const char* info;
    std::optional<std::string> captured, zone;
  } cases[] = {
      {R"({"metadata":{"date_recorded":"2024:08:15","clip_number":"A001_08151423_C001"},"timecode":"14:23:41:12"})",
       "2024:08:15 14:23:41", std::nullopt},
      {R"({"metadata":{"date_recorded":"2024:08:15","clip_number":"A001_08151423_C001"},"timecode":"09:00:00:00"})",
       "2024:08:15 14:23:00", std::nullopt},
      {R"({"metadata":{"date_recorded":"2024:08:15","clip_number":"A001_09151423_C001"}})", std::nullopt, std::nullopt},
      {R"({"metadata":{"date_recorded":"24:08:15","clip_number":"A001_08151423_C001"}})", std::nullopt, std::nullopt},
      {R"({"localDate":"2024:01:01","localTime":"12:00:00","gmtDate":"2024:01:01","gmtTime":"06:29:50"})",
       "2024:01:01 12:00:00", "+05:30"},
      {R"({"localDate":"20240101","localTime":"090000","gmtDate":"20240101","gmtTime":"120000"})", "2024:01:01 09:00:00", "-03:00"},
      {R"({"localDate":"2024:01:01","localTime":"12:00:00","gmtDate":"2024:01:01","gmtTime":"12:00:00"})", "2024:01:01 12:00:00",
       "+00:00"},
      {R"({"localDate":"2024:01:02","localTime":"03:00:00","gmtDate":"2024:01:01","gmtTime":"12:00:00"})", "2024:01:02 03:00:00",
       std::nullopt},  // 15 hours: no zone
      {R"({"localDate":"2024:01:01","localTime":"12:00:00"})", "2024:01:01 12:00:00", std::nullopt},
  };
  for (const auto& c : cases) {
    ClipInfo before;
    before.captured = "2000:01:01 00:00:00";
    const ClipInfo r = filled(c.info, before);
    // A case without a wanted time expects the earlier one to stay, not to be cleared.
    EXPECT_EQ(r.captured, c.captured ? c.captured : before.captured) << c.info;
    EXPECT_EQ(r.tz_offset, c.zone) << c.info;
  }
}

}  // namespace
}  // namespace quenwick_lib
