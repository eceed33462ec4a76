// RED R3D and Nikon N-RAW clips against the SDK double: the info reply, the decode mode and
// development settings of frames, the sound's chunks, byte order and failures.
#include "r3d.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "braw_double.hpp"
#include "flows.hpp"
#include "frame_pictures.hpp"
#include "r3d_double.hpp"
#include "run_captured.hpp"
#include "temp_dir.hpp"
#include "wav_writer.hpp"

namespace quenwick_vedezad {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using testing::BrawDouble;
using testing::R3dDouble;
using testing::R3dDoubleClip;
using testing::r3dSample;
using testing::runCaptured;

// No such file is needed: the double finds its clips by this text.
constexpr std::string_view kClip = "/cards/A001_C002.R3D";

// Runs whole commands against the two SDK doubles and checks the printed reply, the files written
// and what the doubles recorded. The doubles live as long as the test, so their records add up
// over several runs.
class R3d : public ::testing::Test {
 protected:
  // A set variable is returned unchecked by libDir, so the folder the SDK is started with is known
  // without any library being there.
  void SetUp() override { ::setenv("QUENWICK_VEDEZAD_LIBS", libs.c_str(), 1); }
  void TearDown() override { ::unsetenv("QUENWICK_VEDEZAD_LIBS"); }

  testing::Ran run(std::vector<std::string> args) { return runCaptured(std::move(args), {red, braw}); }

  TempDir dir{"vedezad-r3d"};
  // Declared after `dir` because its initial value is built from it, and members are initialised
  // in order of declaration.
  std::string libs = (dir / "libs").string();
  R3dDouble red;
  BrawDouble braw;
};

// The reply is compared as a whole, so the order of its fields is checked too. The clip has
// reel_id twice: the single field takes the first, A001, while the metadata map keeps the last,
// A002. The map's keys come out sorted, and the tab in the note is escaped.
TEST_F(R3d, InfoOfAClipWithEverything) {
  red.clips[std::string(kClip)] = {
      .file_type = kR3dFileNraw,
      .width = 8256,
      .height = 4644,
      .frames = 240,
      .fps = 23.976f,
      .metadata = {{"sensor_name", "NIKON Z 9"},
                   {"framerate_numerator", "24000"},
                   {"framerate_denominator", "1001"},
                   {"camera_model", "Z 9"},
                   {"camera_pin", "3001234"},
                   {"reel_id", "A001"},
                   {"lens_name", "NIKKOR Z 24-70mm f/2.8 S"},
                   {"local_date", "2025-03-14"},
                   {"local_time", "09:26:53"},
                   {"gmt_date", "2025-03-14"},
                   {"gmt_time", "08:26:53"},
                   {"reel_id", "A002"},
                   {"note", "line\tbreak"}},
      .timecode = "01:00:00:00",
      .audio_blocks = 3,
  };
  // The extra argument must change nothing.
  const auto ran = run({"info", std::string(kClip), "ignored"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.out,
            "{\"ok\":true,\"decoder\":\"R3D SDK 8.6.0 test double\",\"format\":\"N-RAW\",\"width\":8256,"
            "\"height\":4644,\"frames\":240,\"fps\":23.976,\"fpsNum\":24000,\"fpsDen\":1001,"
            "\"timecode\":\"01:00:00:00\",\"make\":\"Nikon\",\"model\":\"Z 9\",\"serial\":\"3001234\","
            "\"reel\":\"A001\",\"lens\":\"NIKKOR Z 24-70mm f/2.8 S\",\"localDate\":\"2025-03-14\","
            "\"localTime\":\"09:26:53\",\"gmtDate\":\"2025-03-14\",\"gmtTime\":\"08:26:53\",\"hasAudio\":true,"
            "\"metadata\":{\"camera_model\":\"Z 9\",\"camera_pin\":\"3001234\",\"framerate_denominator\":\"1001\","
            "\"framerate_numerator\":\"24000\",\"gmt_date\":\"2025-03-14\",\"gmt_time\":\"08:26:53\","
            "\"lens_name\":\"NIKKOR Z 24-70mm f/2.8 S\",\"local_date\":\"2025-03-14\",\"local_time\":\"09:26:53\","
            "\"note\":\"line\\tbreak\",\"reel_id\":\"A002\",\"sensor_name\":\"NIKON Z 9\"}}\n");
  // One start with the folder from the environment and one shutdown, although the command itself
  // never calls finish after a success.
  EXPECT_EQ(red.started_with, std::vector<std::string>{libs});
  EXPECT_EQ(red.finished, 1);
}

// Missing items are treated in two ways: the frame rate fraction and the timecode are left out,
// while the camera and date fields stay as empty texts.
TEST_F(R3d, InfoOfAClipWithNothingButItsSize) {
  red.clips[std::string(kClip)] = {.width = 4096, .height = 2160, .frames = 1, .fps = 25};
  const auto ran = run({"info", std::string(kClip)});
  EXPECT_EQ(ran.out,
            "{\"ok\":true,\"decoder\":\"R3D SDK 8.6.0 test double\",\"format\":\"R3D\",\"width\":4096,"
            "\"height\":2160,\"frames\":1,\"fps\":25,\"make\":\"RED\",\"model\":\"\",\"serial\":\"\",\"reel\":\"\","
            "\"lens\":\"\",\"localDate\":\"\",\"localTime\":\"\",\"gmtDate\":\"\",\"gmtTime\":\"\","
            "\"hasAudio\":false,\"metadata\":{}}\n");
}

// Each case checks one part of the reply. Type 7 is unknown and reads as plain R3D, the sensor
// name matches in any case but only as the full word, and a timecode that exists but is empty is
// still written.
TEST_F(R3d, FormatMakeAndFrameRateFraction) {
  const struct {
    int file_type;
    std::vector<std::pair<std::string, std::string>> metadata;
    std::optional<std::string> timecode;
    std::string_view expected;  // a part of the reply
  } cases[] = {
      {kR3dFileNe, {}, std::nullopt, "\"format\":\"R3D NE\""},
      {7, {}, std::nullopt, "\"format\":\"R3D\""},
      {0, {{"sensor_name", "z9 nIkOn sensor"}}, std::nullopt, "\"make\":\"Nikon\""},
      {0, {{"sensor_name", "niko"}}, std::nullopt, "\"make\":\"RED\""},
      {0, {{"sensor_name", "V-RAPTOR 8K VV"}}, std::nullopt, "\"make\":\"RED\""},
      {0, {{"framerate_numerator", "24000abc"}, {"framerate_denominator", "x"}}, std::nullopt,
       "\"fpsNum\":24000,\"fpsDen\":0,"},
      {0, {{"framerate_numerator", "-30"}, {"framerate_denominator", " 1"}}, std::nullopt,
       "\"fpsNum\":-30,\"fpsDen\":1,"},
      {0, {}, "", "\"timecode\":\"\",\"make\""},
  };
  for (const auto& c : cases) {
    // The clip is replaced on each round, so no metadata carries over from the case before.
    red.clips[std::string(kClip)] = {.file_type = c.file_type, .metadata = c.metadata, .timecode = c.timecode};
    const auto ran = run({"info", std::string(kClip)});
    EXPECT_EQ(ran.status, 0);
    EXPECT_NE(ran.out.find(c.expected), std::string::npos) << c.expected << " in " << ran.out;
  }
  // A numerator without a denominator gives neither.
  red.clips[std::string(kClip)] = {.metadata = {{"framerate_numerator", "25"}, {"framerate_denominator", ""}}};
  // Here the denominator exists but is empty, and in the next clip it is missing; both count as
  // absent.
  EXPECT_EQ(run({"info", std::string(kClip)}).out.find("fpsNum"), std::string::npos);
  red.clips[std::string(kClip)] = {.metadata = {{"framerate_numerator", "25"}}};
  EXPECT_EQ(run({"info", std::string(kClip)}).out.find("fpsNum"), std::string::npos);
}

// The clip itself is fine, so the error can come only from the start. All three commands must give
// the same text, and none may go on to decode or write a file.
TEST_F(R3d, ASdkThatDoesntStartNamesTheLibraryFolderForEveryCommand) {
  red.start_status = 4;
  red.clips[std::string(kClip)] = {.width = 4096, .height = 2160, .frames = 10};
  const std::string error = fmt::format(
      "{{\"ok\":false,\"error\":\"R3D SDK didn't start (status 4, libraries in {}; 8.6.0 test double)\"}}\n", libs);
  for (const auto& args : {std::vector<std::string>{"info", std::string(kClip)},
                           {"frames", std::string(kClip), "512", "2", (dir / "f{n}.jpg").string()},
                           {"audio", std::string(kClip), (dir / "a.wav").string()}}) {
    // The double's count carries on from the earlier commands, so only its growth is compared.
    const int finished = red.finished;
    const auto ran = run(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, error);
    EXPECT_EQ(red.finished, finished + 1);  // shut down at once, not again after the reply
  }
  EXPECT_FALSE(fs::exists(dir / "a.wav"));
  EXPECT_TRUE(red.decoded.empty());
}

// The clip was never added to the double, which then reports status 2. The SDK did start in these
// runs, so each of the three ends with its own shutdown.
TEST_F(R3d, AClipThatDoesntOpenGivesItsStatus) {
  for (const auto& args : {std::vector<std::string>{"info", "/cards/missing.nev"},
                           {"frames", "/cards/missing.nev", "512", "2", (dir / "f{n}.jpg").string()},
                           {"audio", "/cards/missing.nev", (dir / "a.wav").string()}}) {
    const auto ran = run(args);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, "{\"ok\":false,\"error\":\"R3D SDK couldn't open the clip (status 2)\"}\n");
  }
  EXPECT_EQ(red.started_with.size(), 3u);
  EXPECT_EQ(red.finished, 3);
}

// The pairs sit on either side of each limit: an eighth of 8192 is 1024, so an edge of 1024 still
// fits and 1025 needs a quarter. For 1920 at 1024 even half gives only 960, which leaves full
// resolution. A width of 0 reaches no edge above 0 and ends at the last row.
TEST(R3dDecodeMode, TheSmallestResolutionWhoseWidthReachesTheEdge) {
  const struct {
    std::uint64_t width;
    int max_px;
    std::uint32_t divisor;
    std::uint32_t mode;
  } cases[] = {
      {8192, 1024, 8, kR3dEighthGood},
      {8192, 1025, 4, kR3dQuarterGood},
      {8192, 2048, 4, kR3dQuarterGood},
      {8192, 2049, 2, kR3dHalfGood},
      {8192, 4000, 2, kR3dHalfGood},
      {1920, 1024, 1, kR3dFullPremium},
      {1920, 960, 2, kR3dHalfGood},
      {0, 64, 1, kR3dFullPremium},
  };
  for (const auto& c : cases) {
    const auto mode = r3dDecodeMode(c.width, c.max_px);
    EXPECT_EQ(mode.divisor, c.divisor) << c.width << "/" << c.max_px;
    EXPECT_EQ(mode.mode, c.mode) << c.width << "/" << c.max_px;
  }
}

// An edge of 1024 on a width of 8192 is met exactly by an eighth, so the decoded 1024x540 frame
// needs no resize. The two colour versions lie on either side of the IPP2 limit and must lead to
// different gamma curves.
TEST_F(R3d, FramesAreDecodedAtTheModesSizeAndDevelopedForRec709) {
  for (const int version : {3, 2}) {
    // Cleared so that the count of two jobs below holds for this version alone.
    red.jobs.clear();
    red.clips[std::string(kClip)] = {.width = 8192, .height = 4320, .frames = 100, .colour_version = version};
    // The doubled braces leave a literal {n} for the command to fill in, and the version in the
    // name keeps the two rounds from sharing files.
    const std::string pattern = (dir / fmt::format("v{}_f{{n}}.jpg", version)).string();
    const auto ran = run({"frames", std::string(kClip), "1024", "2", pattern});
    ASSERT_EQ(ran.status, 0) << ran.out;
    // The eighth-resolution frame (1024 x 540) written as it is, in its own colours.
    for (const auto& [k, index] : {std::pair{1, 25}, {2, 75}}) {
      const auto picture = testing::decodedJpeg(outPath(pattern, k));
      EXPECT_EQ(picture.width, 1024u);
      EXPECT_EQ(picture.height, 540u);
      const testing::Bgr colour = testing::r3dColour(index);
      testing::expectColourAt(picture, 512, 270, colour.r, colour.g, colour.b);
    }
    ASSERT_EQ(red.jobs.size(), 2u);
    for (const auto& job : red.jobs) {
      EXPECT_EQ(job.mode, kR3dEighthGood);
      EXPECT_EQ(job.pixel_type, kR3dPixelBgra8);
      // At least 1024 * 540 * 4 = 2211840 bytes; a larger buffer is allowed.
      EXPECT_GE(job.buffer_size, 1024u * 540 * 4);
      EXPECT_EQ(job.buffer, red.jobs[0].buffer);  // one buffer for every frame
      EXPECT_EQ(job.settings.colour_version, version);
      EXPECT_EQ(job.settings.colour_space, kR3dColourSpaceRec709);
      EXPECT_EQ(job.settings.gamma_curve, version >= 3 ? kR3dGammaBt1886 : kR3dGammaRec709);
    }
  }
  EXPECT_FALSE(red.misaligned);
}

// Four frames out of 100 are taken from the middle of four equal parts: 12.5, 37.5, 62.5 and 87.5,
// truncated. Frame 37 fails, so file 2 is missing, and the later files keep the numbers 3 and 4
// instead of moving up.
TEST_F(R3d, FrameFilesAreNumberedByTheirPlaceInTheList) {
  red.clips[std::string(kClip)] = {.width = 640, .height = 360, .frames = 100, .bad_frames = {37}};
  const std::string pattern = (dir / "A001_f{n}.jpg").string();
  const auto ran = run({"frames", std::string(kClip), "320", "4", pattern});
  EXPECT_EQ(ran.status, 0);
  // The double records the failed frame as well, which shows that the command went on after it.
  EXPECT_EQ(red.decoded, (std::vector<std::uint64_t>{12, 37, 62, 87}));
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"frames\":[\"{}\",\"{}\",\"{}\"]}}\n", outPath(pattern, 1),
                                 outPath(pattern, 3), outPath(pattern, 4)));
  EXPECT_FALSE(fs::exists(outPath(pattern, 2)));
  EXPECT_EQ(red.finished, 1);
}

// Three causes end in the same reply: every frame fails to decode, the clip has no frames, or the
// frames decode but can't be written because the folder is missing.
TEST_F(R3d, NoFrameWrittenIsAnError) {
  const std::string no_frame = "{\"ok\":false,\"error\":\"R3D SDK couldn't decode a frame\"}\n";
  red.clips[std::string(kClip)] = {.width = 640, .height = 360, .frames = 3, .bad_frames = {0, 1, 2}};
  EXPECT_EQ(run({"frames", std::string(kClip), "320", "60", (dir / "f{n}.jpg").string()}).out, no_frame);
  red.clips[std::string(kClip)] = {.width = 640, .height = 360, .frames = 0};
  EXPECT_EQ(run({"frames", std::string(kClip), "320", "60", (dir / "f{n}.jpg").string()}).out, no_frame);
  red.clips[std::string(kClip)] = {.width = 640, .height = 360, .frames = 3};
  EXPECT_EQ(run({"frames", std::string(kClip), "320", "60", (dir / "no such folder" / "f{n}.jpg").string()}).out,
            no_frame);
}

// The WAV file's sample bytes.
std::string wavSamples(const fs::path& path) { return read_file(path).substr(kWavHeaderSize); }

// Builds the expected sample bytes from the double's own sample values: channels interleaved
// within each sample frame, the lowest byte first, so 0x11223344 becomes 44 33 22 11.
std::string littleEndian(std::uint64_t frames, std::uint32_t channels, std::uint64_t from = 0) {
  std::string bytes;
  for (std::uint64_t f = from; f < from + frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      const std::uint32_t s = r3dSample(f, c);
      for (int b = 0; b < 4; ++b) bytes += static_cast<char>(s >> (8 * b));
    }
  }
  return bytes;
}

// 100000 sample frames don't divide evenly into chunks of 48000, so the last request must ask for
// the remaining 4000 only. At 96000 a second they last 1.041666 seconds, printed as 1.04167.
TEST_F(R3d, SoundIsDecodedInChunksAndWrittenLittleEndian) {
  red.clips[std::string(kClip)] = {.metadata = {{"samplerate", "96000"}}, .audio_blocks = 4, .channels = 3,
                                   .samples = 100000};
  const fs::path out = dir / "sound.wav";
  const auto ran = run({"audio", std::string(kClip), out.string()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"file\":\"{}\",\"channels\":3,\"rate\":96000,\"seconds\":1.04167}}\n",
                                 out.string()));
  // Each pair is the first sample frame and the number asked for.
  EXPECT_EQ(red.sound_asked, (std::vector<std::pair<std::uint64_t, std::size_t>>{{0, 48000}, {48000, 48000},
                                                                                 {96000, 4000}}));
  // Comparing all the bytes also shows that no sample is lost or repeated where two chunks meet.
  EXPECT_EQ(wavSamples(out), littleEndian(100000, 3));
  EXPECT_FALSE(red.misaligned);
}

// Missing, empty, zero and negative rates all end at the default, and a number followed by text is
// read up to the text.
TEST_F(R3d, TheSampleRateIsTheClipsOr48000) {
  const struct {
    std::vector<std::pair<std::string, std::string>> metadata;
    int rate;
  } cases[] = {
      {{}, 48000},
      {{{"samplerate", ""}}, 48000},
      {{{"samplerate", "0"}}, 48000},
      {{{"samplerate", "-44100"}}, 48000},
      {{{"samplerate", "44100 Hz"}}, 44100},
  };
  for (const auto& c : cases) {
    red.clips[std::string(kClip)] = {.metadata = c.metadata, .audio_blocks = 1, .channels = 2, .samples = 10};
    const auto ran = run({"audio", std::string(kClip), (dir / "rate.wav").string()});
    EXPECT_NE(ran.out.find(fmt::format("\"rate\":{},", c.rate)), std::string::npos) << ran.out;
  }
}

// The clip gives no rate, so 48000 applies and its 480000 sample frames last 10 seconds. A limit
// of 1.5 seconds keeps 72000 of them, at 2 channels of 4 bytes each.
TEST_F(R3d, MaxSecondsBoundsTheSound) {
  red.clips[std::string(kClip)] = {.audio_blocks = 1, .channels = 2, .samples = 480000};
  const fs::path out = dir / "bounded.wav";
  auto ran = run({"audio", std::string(kClip), out.string(), "1.5"});
  EXPECT_NE(ran.out.find("\"seconds\":1.5}"), std::string::npos) << ran.out;
  EXPECT_EQ(wavSamples(out).size(), 72000u * 2 * 4);
  // Less than one sample frame: an empty file, still a success.
  ran = run({"audio", std::string(kClip), out.string(), "0.00001"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"seconds\":0}"), std::string::npos) << ran.out;
  // Only the WAV header is left, which also shows that the longer file from the run before was
  // replaced.
  EXPECT_EQ(read_file(out).size(), 44u);
  // No limit: 0, negative, text and a limit beyond any clip.
  for (const std::string limit : {"0", "-3", "all", "1e300", "inf"}) {
    // Limits as large as 1e300 and infinity must be compared before they are turned into a count,
    // as they fit no integer.
    ran = run({"audio", std::string(kClip), out.string(), limit});
    EXPECT_NE(ran.out.find("\"seconds\":10}"), std::string::npos) << limit << ": " << ran.out;
  }
}

// The outcome depends on whether any sound was written before the failure. The header is already
// on disk when the first chunk fails, so even the error leaves a file of 44 bytes.
TEST_F(R3d, AFailedFirstChunkIsAnErrorAndALaterOneKeepsWhatWasWritten) {
  const fs::path out = dir / "fails.wav";
  red.clips[std::string(kClip)] = {.audio_blocks = 1, .channels = 2, .samples = 200000, .sound_fails_from = 0};
  auto ran = run({"audio", std::string(kClip), out.string()});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "{\"ok\":false,\"error\":\"R3D SDK couldn't decode the sound\"}\n");
  EXPECT_EQ(read_file(out).size(), 44u);

  // Now the first chunk, 0 to 47999, decodes and the second fails, so exactly one second at the
  // default rate is kept and reported.
  red.clips[std::string(kClip)].sound_fails_from = 48000;
  ran = run({"audio", std::string(kClip), out.string()});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"seconds\":1}"), std::string::npos) << ran.out;
  EXPECT_EQ(wavSamples(out), littleEndian(48000, 2));
}

// Covers a clip without channels, one without samples, a folder that doesn't exist, a device that
// accepts no data, and the clip itself as the output.
TEST_F(R3d, SoundErrors) {
  const fs::path clip = dir / "A001.R3D";
  // A real file is needed here, unlike in the other tests, because the last case names it as the
  // output and its contents must survive.
  write_file(clip, "the only copy of the take");
  const struct {
    R3dDoubleClip clip;
    std::string out;
    std::string error;
  } cases[] = {
      {{.audio_blocks = 0, .channels = 0, .samples = 48000}, (dir / "a.wav").string(), "this clip has no sound"},
      {{.audio_blocks = 1, .channels = 2, .samples = 0}, (dir / "a.wav").string(), "this clip has no sound"},
      {{.audio_blocks = 1, .channels = 2, .samples = 10}, (dir / "none" / "a.wav").string(),
       "couldn't write " + (dir / "none" / "a.wav").string()},
      {{.audio_blocks = 1, .channels = 2, .samples = 10}, "/dev/full", "couldn't write /dev/full"},
      // The sound never goes over the clip it comes from.
      {{.audio_blocks = 1, .channels = 2, .samples = 10}, clip.string(), "couldn't write " + clip.string()},
  };
  for (const auto& c : cases) {
    red.clips[clip.string()] = c.clip;
    const auto ran = run({"audio", clip.string(), c.out});
    EXPECT_EQ(ran.status, 1);
    // The error is escaped just as the reply escapes it, since it contains a path.
    EXPECT_EQ(ran.out, "{\"ok\":false,\"error\":\"" + jsonEscape(c.error) + "\"}\n");
  }
  // Checked after all the cases, so it covers the run that was told to write over the clip.
  EXPECT_EQ(read_file(clip), "the only copy of the take");
}

}  // namespace
}  // namespace quenwick_vedezad
