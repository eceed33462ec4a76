// Blackmagic RAW clips against the SDK double: finding the library, the info reply with its
// variant texts, frames decoded through callbacks on the SDK's thread, and the sound.
#include "braw.hpp"

#include <cstdlib>
#include <thread>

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
using testing::BrawDouble;
using testing::BrawDoubleAttribute;
using testing::BrawDoubleAudio;
using testing::BrawDoubleClip;
using testing::brawSample;
using testing::R3dDouble;
using testing::runCaptured;

// No such file is needed: the path is the key under which the double keeps its clip.
constexpr std::string_view kClip = "/cards/A001_08121423_C001.braw";

BrawVariant text(std::string s) { return {.type = kBrawString, .text = std::move(s)}; }

// Runs whole commands against doubles of both SDKs, with the library folder set through the
// environment as for the real program. Each test gets new doubles and its own temporary folder,
// and at the end the double's count of live objects must be back at 0, which catches a leak on
// error paths too.
class Braw : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUENWICK_VEDEZAD_LIBS", libs.c_str(), 1);
    // The double finds its library only in the folders listed here, so a test takes the library
    // away by clearing them.
    braw.library_folders.insert(libs);
  }
  void TearDown() override {
    ::unsetenv("QUENWICK_VEDEZAD_LIBS");
    EXPECT_EQ(braw.live, 0) << "an SDK object was never released";
  }

  testing::Ran run(std::vector<std::string> args) { return runCaptured(std::move(args), {red, braw}); }
  // The clip comes into being at the first call. A test that hasn't called this yet has no clip at
  // the path, and opening it fails.
  BrawDoubleClip& clip() { return braw.clips[std::string(kClip)]; }

  TempDir dir{"vedezad-braw"};
  // Built from `dir`, so it must stay declared after it.
  std::string libs = (dir / "libs").string();
  R3dDouble red;
  BrawDouble braw;
};

TEST_F(Braw, EachMissingPieceHasItsMessageForEveryCommand) {
  const std::vector<std::vector<std::string>> commands = {
      {"info", std::string(kClip)},
      {"frames", std::string(kClip), "512", "2", (dir / "f{n}.jpg").string()},
      {"audio", std::string(kClip), (dir / "a.wav").string()}};
  const auto every_command_says = [&](std::string_view error) {
    for (const auto& args : commands) {
      const auto ran = run(args);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(ran.out, fmt::format("{{\"ok\":false,\"error\":\"{}\"}}\n", error)) << args[0];
    }
  };
  // The pieces are taken away from the last one needed to the first: no clip was set up, then the
  // codec fails, then the library is gone. Each new failure comes earlier in the opening and hides
  // those before it.
  every_command_says("Blackmagic RAW couldn't open the clip");
  braw.codec_fails = true;
  every_command_says("Blackmagic RAW codec didn't start");
  braw.library_folders.clear();
  braw.folders_asked.clear();
  every_command_says("Blackmagic RAW library not found");
  // This build names no install folder of the SDK's own: only the library folder is asked.
  EXPECT_EQ(braw.folders_asked, std::vector<std::string>(3, libs));
  // A .braw clip is settled without starting the other SDK.
  EXPECT_TRUE(red.started_with.empty());
}

TEST_F(Braw, TheSdksInstallFolderIsTriedAfterTheLibraryFolder) {
  braw.library_folders = {"/opt/blackmagic/lib"};
  EXPECT_EQ(brawFactory(braw, ""), nullptr);
  EXPECT_NE(brawFactory(braw, "/opt/blackmagic/lib"), nullptr);
  // The first call asks the library folder alone, since its default is empty; the second asks it
  // again and then falls back.
  EXPECT_EQ(braw.folders_asked, (std::vector<std::string>{libs, libs, "/opt/blackmagic/lib"}));
  braw.library_folders = {libs};
  EXPECT_NE(brawFactory(braw, "/opt/blackmagic/lib"), nullptr);
  // With the library present the default folder isn't asked, so the last folder recorded is still
  // the library folder.
  EXPECT_EQ(braw.folders_asked.back(), libs);
}

TEST_F(Braw, InfoOfAClipWithEverything) {
  // Texts with a NUL inside are built with their full length, as a plain literal would end there
  // and the cut would go untested. "iso" appears twice to show that the later value wins, and the
  // reply lists the metadata keys in sorted order.
  clip() = {
      .width = 6144,
      .height = 3456,
      .fps = 23.976f,
      .frames = 1440,
      .timecode = std::string("14:23:05:12\0junk", 16),
      .camera_type = "Blackmagic URSA Mini Pro 12K",
      .metadata = {{{"manufacturer", text("Blackmagic Design")},
                    {"iso", {.type = kBrawU32, .integer = 800}},
                    {"white_balance_kelvin", {.type = kBrawU16, .integer = 5600}},
                    {"tint", {.type = kBrawS16, .integer = -12}},
                    {"lens_type", text("Zeiss \"CP.3\"")},
                    {"shutter", {.type = kBrawFloat32, .real = 172.8f}},
                    {"iso", {.type = kBrawU32, .integer = 1600}},
                    {std::string("reel\0x", 6), text(std::string("A001\0tail", 9))}}},
      .audio = BrawDoubleAudio{.samples = 48000},
  };
  const auto ran = run({"info", std::string(kClip)});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out,
            "{\"ok\":true,\"decoder\":\"Blackmagic RAW SDK\",\"format\":\"BRAW\",\"width\":6144,\"height\":3456,"
            "\"frames\":1440,\"fps\":23.976,\"timecode\":\"14:23:05:12\",\"model\":\"Blackmagic URSA Mini Pro 12K\","
            "\"make\":\"Blackmagic Design\",\"metadata\":{\"iso\":\"1600\",\"lens_type\":\"Zeiss \\\"CP.3\\\"\","
            "\"manufacturer\":\"Blackmagic Design\",\"reel\":\"A001\",\"shutter\":\"172.8\",\"tint\":\"-12\","
            "\"white_balance_kelvin\":\"5600\"},\"hasAudio\":true}\n");
}

TEST_F(Braw, InfoOfAClipWithNothingButItsSize) {
  clip() = {.width = 1920, .height = 1080, .fps = 25, .frames = 3};
  // The timecode and the model are left out of the reply altogether, not given as empty texts.
  const std::string bare =
      "{\"ok\":true,\"decoder\":\"Blackmagic RAW SDK\",\"format\":\"BRAW\",\"width\":1920,\"height\":1080,"
      "\"frames\":3,\"fps\":25,\"make\":\"Blackmagic Design\",\"metadata\":{},\"hasAudio\":false}\n";
  EXPECT_EQ(run({"info", std::string(kClip)}).out, bare);
  // An empty list of items, and sound without a sample, change nothing.
  clip().metadata.emplace();
  clip().audio = BrawDoubleAudio{.samples = 0};
  EXPECT_EQ(run({"info", std::string(kClip)}).out, bare);
}

TEST(VariantText, ByTheVariantsType) {
  // The integers sit at the limits of their types, where a wrong width or sign would show. 1e7f
  // turns to exponent form because it needs more than six digits, and the array's text must not
  // come through.
  const struct {
    BrawVariant value;
    std::string_view text;
  } cases[] = {
      {{.type = kBrawU8, .integer = 255}, "255"},
      {{.type = kBrawS16, .integer = -32768}, "-32768"},
      {{.type = kBrawU16, .integer = 65535}, "65535"},
      {{.type = kBrawS32, .integer = -2147483648LL}, "-2147483648"},
      {{.type = kBrawU32, .integer = 4294967295LL}, "4294967295"},
      {{.type = kBrawFloat32, .real = 0.1f}, "0.1"},
      {{.type = kBrawFloat32, .real = 1e7f}, "1e+07"},
      {{.type = kBrawFloat64, .real = 23.976023976}, "23.976"},
      {{.type = kBrawString, .text = "Film"}, "Film"},
      {{.type = kBrawArray, .text = "ignored"}, ""},
      {{.type = kBrawEmpty}, ""},
      {{.type = 42, .integer = 7}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(variantText(c.value), c.text) << c.value.type;
}

TEST(BrawScale, TheSmallestScaleWhoseWidthReachesTheEdge) {
  // 768 and 769 lie on either side of an eighth of 6144. At 4000 even the half, 3072, is too
  // narrow, and a width of 0 falls through to full.
  const struct {
    std::uint32_t width;
    int max_px;
    std::uint32_t scale;
  } cases[] = {
      {6144, 768, kBrawScaleEighth}, {6144, 769, kBrawScaleQuarter}, {6144, 1536, kBrawScaleQuarter},
      {6144, 3072, kBrawScaleHalf},  {6144, 4000, kBrawScaleFull},   {0, 64, kBrawScaleFull},
  };
  for (const auto& c : cases) EXPECT_EQ(brawScale(c.width, c.max_px), c.scale) << c.width << "/" << c.max_px;
}

TEST_F(Braw, FramesTakeTheFirstGammaByWordOrderAndLeaveReadOnlyOnesAlone) {
  // In the first case "extended video" wins though a plain "video" stands before it; in the second
  // "video" wins over an earlier "REC.709", and a gamut list without "709" sets nothing. The third
  // skips an integer 709, the fourth has matching values that are read-only, and the last has an
  // empty list and a "709" hidden behind a NUL byte.
  const struct {
    BrawDoubleAttribute gamma;
    BrawDoubleAttribute gamut;
    std::map<std::uint32_t, std::string> set;
  } cases[] = {
      {{{text("Blackmagic Design Film"), text("Blackmagic Design Video"), text("Blackmagic Design Extended Video"),
         text("Rec.709")}},
       {{text("Blackmagic Design"), text("Rec.2020"), text("Rec.709")}},
       {{kBrawGamma, "Blackmagic Design Extended Video"}, {kBrawGamut, "Rec.709"}}},
      {{{text("Blackmagic Design Film"), text("REC.709"), text("Blackmagic Design Video")}},
       {{text("P3 D65")}},
       {{kBrawGamma, "Blackmagic Design Video"}}},
      {{{{.type = kBrawU32, .integer = 709}, text("Film"), text("rec.709")}}, {}, {{kBrawGamma, "rec.709"}}},
      {{{text("Extended Video")}, true}, {{text("Rec.709")}, true}, {}},
      {{{}}, {{text(std::string("P3\0Rec.709", 10))}}, {}},
  };
  clip() = {.width = 640, .height = 360, .frames = 4};
  for (const auto& c : cases) {
    clip().attributes = {{kBrawGamma, c.gamma}, {kBrawGamut, c.gamut}};
    // The double gathers what was set across runs, so each case starts from an empty record.
    braw.attributes_set.clear();
    const auto ran = run({"frames", std::string(kClip), "64", "1", (dir / "f{n}.jpg").string()});
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_EQ(braw.attributes_set, c.set);
  }
}

TEST_F(Braw, FramesAreDevelopedInRgbaAtTheScaleOnTheSdksThread) {
  // An eighth of 6144 x 64 is 768 x 8, just wide enough for the 768 asked for. Frame 37 can't be
  // read, which tests a gap in the middle.
  clip() = {.width = 6144, .height = 64, .frames = 100, .bad_reads = {37}};
  const std::string pattern = (dir / "B_f{n}.jpg").string();
  const auto ran = run({"frames", std::string(kClip), "768", "4", pattern});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"frames\":[\"{}\",\"{}\",\"{}\"]}}\n", outPath(pattern, 1),
                                 outPath(pattern, 3), outPath(pattern, 4)));
  // The clip is cut into four equal parts and the middle of each is read: 12.5, 37.5, 62.5 and
  // 87.5, rounded down. The failed second frame keeps its number, so the files are 1, 3 and 4.
  EXPECT_EQ(braw.reads, (std::vector<std::uint64_t>{12, 37, 62, 87}));
  // The eighth-scale frame (768 x 8) written as it is, in its own colours.
  for (const auto& [k, index] : {std::pair{1, 12}, {3, 62}, {4, 87}}) {
    const auto picture = testing::decodedJpeg(outPath(pattern, k));
    EXPECT_EQ(picture.width, 768u);
    EXPECT_EQ(picture.height, 8u);
    const testing::Rgb colour = testing::brawColour(index);
    testing::expectColourAt(picture, 384, 4, colour.r, colour.g, colour.b);
  }
  // Three entries and not four, because the callback returns on the failed read before it sets a
  // scale or a format.
  EXPECT_EQ(braw.scales, std::vector<std::uint32_t>(3, kBrawScaleEighth));
  EXPECT_EQ(braw.formats, std::vector<std::uint32_t>(3, kBrawFormatRgba));
  const auto threads = braw.callback_threads();
  ASSERT_FALSE(threads.empty());
  // The callbacks must have run on another thread, or the test wouldn't exercise the wait for the
  // flush.
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(Braw, AnImageSmallerThanItsSizeIsLeftOut) {
  // One byte short, and a size whose bytes overflow 32 bits (65536 x 16384 x 4 = 2^32).
  clip() = {.width = 320, .height = 180, .frames = 3, .short_images = {1}, .odd_sizes = {{2, {65536, 16384}}}};
  const std::string pattern = (dir / "C_f{n}.jpg").string();
  // Three frames asked of a clip of three read 0, 1 and 2. Frame 1 is short and frame 2 claims a
  // size far beyond its bytes, so only the first file is listed.
  auto ran = run({"frames", std::string(kClip), "320", "3", pattern});
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"frames\":[\"{}\"]}}\n", outPath(pattern, 1)));
  // With each of the three frames short nothing is left to list, and the command fails as a whole.
  clip().short_images = {0, 1, 2};
  ran = run({"frames", std::string(kClip), "320", "3", pattern});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "{\"ok\":false,\"error\":\"Blackmagic RAW couldn't decode a frame\"}\n");
}

// Builds the bytes expected in the WAV file: the channels of one sample frame side by side, each
// sample with its lowest byte first. The cast keeps the low 8 bits of the shifted sample.
std::string littleEndianSamples(std::uint64_t frames, std::uint32_t channels, std::uint32_t bytes_per_sample) {
  std::string bytes;
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      for (std::uint32_t b = 0; b < bytes_per_sample; ++b) bytes += static_cast<char>(brawSample(f, c) >> (8 * b));
    }
  }
  return bytes;
}

TEST_F(Braw, SoundIsReadASecondAtATime) {
  const fs::path out = dir / "sound.wav";
  // Without a reported byte count the command has to work out each chunk's size from its frames,
  // and the file must come out the same.
  for (const bool reports_bytes : {true, false}) {
    // At a rate of 1000 the 2501 frames take reads of 1000, 1000 and 501, so the last is a partial
    // one. At 6 bytes a frame the sound is 15006 bytes.
    clip() = {.audio = BrawDoubleAudio{.bits = 24, .channels = 2, .rate = 1000, .samples = 2501,
                                       .reports_bytes = reports_bytes}};
    const auto ran = run({"audio", std::string(kClip), out.string()});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out,
              fmt::format("{{\"ok\":true,\"file\":\"{}\",\"channels\":2,\"rate\":1000,\"seconds\":2.501}}\n", out.string()));
    const std::string bytes = read_file(out);
    EXPECT_EQ(bytes.substr(kWavHeaderSize, 2501 * 6), littleEndianSamples(2501, 2, 3));
    EXPECT_EQ(bytes.size(), kWavHeaderSize + 2501 * 6);
  }
}

TEST_F(Braw, SoundThatCantBeRead) {
  const fs::path out = dir / "sound.wav";
  const struct {
    std::optional<BrawDoubleAudio> audio;
    std::string max_seconds;
    std::string_view error;
  } cases[] = {
      {std::nullopt, "0", "this clip has no sound"},
      {BrawDoubleAudio{.bits = 8, .samples = 100}, "0", "this clip has no readable sound"},
      {BrawDoubleAudio{.bits = 20, .samples = 100}, "0", "this clip has no readable sound"},
      {BrawDoubleAudio{.channels = 0, .samples = 100}, "0", "this clip has no readable sound"},
      {BrawDoubleAudio{.rate = 0, .samples = 100}, "0", "this clip has no readable sound"},
      {BrawDoubleAudio{.samples = 0}, "0", "this clip has no readable sound"},
      {BrawDoubleAudio{.samples = 100, .fails_from = 0}, "0", "Blackmagic RAW couldn't read the sound"},
      // Less than one sample frame asked for: nothing is read.
      {BrawDoubleAudio{.samples = 100}, "0.00001", "Blackmagic RAW couldn't read the sound"},
  };
  for (const auto& c : cases) {
    clip() = {.audio = c.audio};
    // Removed before each case, so the size checked below can't come from the file of the case
    // before.
    std::filesystem::remove(out);
    const auto ran = run({"audio", std::string(kClip), out.string(), c.max_seconds});
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.out, fmt::format("{{\"ok\":false,\"error\":\"{}\"}}\n", c.error));
    if (c.error == "Blackmagic RAW couldn't read the sound") {
      // The WAV header alone: it is written before the first read and stays on disk when no sound
      // follows.
      EXPECT_EQ(read_file(out).size(), 44u);
    }
  }
}

TEST_F(Braw, ALaterFailedReadKeepsWhatWasWritten) {
  const fs::path out = dir / "sound.wav";
  // Five seconds would be 240000 frames. The reads at 0 and 48000 succeed and the one at 96000
  // fails, which leaves two seconds, or 192000 bytes of 16-bit mono after the header.
  clip() = {.audio = BrawDoubleAudio{.bits = 16, .channels = 1, .rate = 48000, .samples = 480000, .fails_from = 96000}};
  const auto ran = run({"audio", std::string(kClip), out.string(), "5"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("\"seconds\":2}"), std::string::npos) << ran.out;
  EXPECT_EQ(read_file(out).size(), 44u + 96000 * 2);
}

}  // namespace
}  // namespace quenwick_vedezad
