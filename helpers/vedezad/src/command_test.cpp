// The command line: clip kinds, number readings and bounds, and the dispatcher's own duties (one
// line, the SDK shut down after it).
#include "command.hpp"

#include <climits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "braw_double.hpp"
#include "r3d_double.hpp"
#include "run_captured.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

namespace quenwick_vedezad {
namespace {

using testing::BrawDouble;
using testing::R3dDouble;
using quenwick_base::testing::TempDir;
using testing::runCaptured;

// Both separators count on every platform, so the Windows paths here must give the same answer
// everywhere. A trailing dot leaves an empty extension, which matches no kind, and of two
// extensions the last one decides.
TEST(ClipKind, ByTheExtensionOfTheLastNameOnly) {
  const struct {
    std::string_view path;
    std::optional<ClipKind> kind;
  } cases[] = {
      {"/cards/A001_C002.braw", ClipKind::braw},
      {"/cards/A001_C002.BRAW", ClipKind::braw},
      {"/cards/A001.RDM/A001_C002.R3D", ClipKind::r3d},
      {"/cards/DSC_0001.NEV", ClipKind::r3d},
      {"C:\\cards\\A001.r3d", ClipKind::r3d},
      {"/cards/A001.mov", std::nullopt},
      {"/cards/A001.RDM/A001_C002", std::nullopt},  // the only dot is in a folder's name
      {"C:\\cards.r3d\\A001", std::nullopt},
      {"/cards/A001", std::nullopt},
      {"/cards/A001.", std::nullopt},
      {"/cards/A001.braw.mov", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clipKind(c.path), c.kind) << c.path;
}

// Each text goes through both clamps, although a command takes the two numbers from different
// arguments. The rows sit on the edges: 64 and 65, 3999 and 4000, 2 and 59. The texts of twenty
// digits don't fit in 64 bits either and must stop at the limits of int, since a wrapped value
// could land on the wrong side of a clamp.
TEST(Numbers, ReadLikeAtoiAndClampedToTheirBounds) {
  const struct {
    std::string text;
    int value;
    int max_px;
    int count;
  } cases[] = {
      {"0", 0, 64, 1},
      {"-5", -5, 64, 1},
      {"text", 0, 64, 1},
      {"", 0, 64, 1},
      {"100000", 100000, 4000, 60},
      {"1000", 1000, 1000, 60},
      {"  1024px", 1024, 1024, 60},
      {"+65", 65, 65, 60},
      {"64", 64, 64, 60},
      {"3999", 3999, 3999, 60},
      {"4000", 4000, 4000, 60},
      {"2", 2, 64, 2},
      {"59", 59, 64, 59},
      {"99999999999999999999", INT_MAX, 4000, 60},
      {"-99999999999999999999", INT_MIN, 64, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readInt(c.text), c.value) << c.text;
    EXPECT_EQ(clampMaxPx(readInt(c.text)), c.max_px) << c.text;
    EXPECT_EQ(clampCount(readInt(c.text)), c.count) << c.text;
  }
  // Leading blanks and a trailing unit are tolerated. An unreadable text gives 0, which soundTotal
  // takes as no limit, so such a maxSeconds writes the whole sound.
  EXPECT_EQ(readNumber(" 2.5s"), 2.5);
  EXPECT_EQ(readNumber("1e-3"), 0.001);
  EXPECT_EQ(readNumber("soon"), 0);
}

// Both runs share the doubles, so the counts in the second half build on the first run.
TEST(Run, VersionAnswersWhetherEachSdkIsThere) {
  R3dDouble red;
  BrawDouble braw;
  const Sdks sdks{red, braw};
  // The extra words are ignored because "version" is matched before the arguments are counted.
  auto ran = runCaptured({"version", "and", "more"}, sdks);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "{\"ok\":true,\"red\":\"8.6.0 test double\",\"braw\":false}\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(red.finished, 1);  // started for the answer, shut down after it

  red.start_status = 9;
  // The first run recorded the folders it looked in. Placing the library in the first of them lets
  // the second run find it, so this line needs the earlier run.
  braw.library_folders.insert(braw.folders_asked.at(0));
  ran = runCaptured({"version"}, sdks);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, fmt::format("{{\"ok\":true,\"red\":\"R3D SDK didn't start (status 9, libraries in {}; 8.6.0 "
                                 "test double)\",\"braw\":true}}\n",
                                 jsonEscape(red.started_with.back())));
  EXPECT_EQ(red.finished, 2);  // a failed start is shut down at once, and not again after the reply
  // The factory made just to answer the question has been released again.
  EXPECT_EQ(braw.live, 0);
}

// A wrong extension is reported even when the word is unknown too, as the first row shows. The
// others have a good clip and fail on the word, on its case, or on a missing argument.
TEST(Run, TheKindIsChosenBeforeTheCommandWord) {
  R3dDouble red;
  BrawDouble braw;
  const Sdks sdks{red, braw};
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"rename", "/c/A001.mov"}, 1, "{\"ok\":false,\"error\":\"not a RED, Nikon or Blackmagic RAW clip\"}\n"},
      {{"rename", "/c/A001.braw"}, 1, "{\"ok\":false,\"error\":\"unknown command\"}\n"},
      {{"INFO", "/c/A001.R3D"}, 1, "{\"ok\":false,\"error\":\"unknown command\"}\n"},
      {{"frames", "/c/A001.braw", "512", "4"}, 1, "{\"ok\":false,\"error\":\"unknown command\"}\n"},
      {{"audio", "/c/A001.r3d"}, 1, "{\"ok\":false,\"error\":\"unknown command\"}\n"},
  };
  for (const auto& c : cases) {
    const auto ran = runCaptured(c.args, sdks);
    EXPECT_EQ(ran.status, c.status) << c.args[0];
    EXPECT_EQ(ran.out, c.out) << c.args[0];
    EXPECT_EQ(ran.err, "");
  }
  // The doubles record each start and each folder lookup, so empty lists prove that a rejected
  // command touches neither SDK.
  EXPECT_TRUE(red.started_with.empty());
  EXPECT_TRUE(braw.folders_asked.empty());
}

TEST(Run, AMissingCommandOrClipGetsTheUsageOnStandardError) {
  R3dDouble red;
  BrawDouble braw;
  // The lists leave out the program's own path: the first is stopped by the check for a word, the
  // second by the check for a clip.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"info"}}) {
    const auto ran = runCaptured(args, {red, braw});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, std::string(kUsage) + "\n");
  }
}

// The clamped values aren't visible in the reply, so they are read off the double's jobs: the
// decode mode shows the edge and the number of jobs shows the count. At 511 wide, an eighth is
// just under 64 pixels, which is why the lower bound forces quarter resolution; at 8000 wide, half
// is exactly 4000.
TEST(Run, FramesArgumentsAreClampedBeforeTheyAreUsed) {
  R3dDouble red;
  BrawDouble braw;
  const struct {
    std::uint64_t width;
    std::string max_px;
    std::string count;
    std::uint32_t mode;
    std::size_t decoded;
  } cases[] = {
      // 511 wide: an edge of 64 needs quarter resolution, one of 0 would take eighth.
      {511, "0", "0", kR3dQuarterGood, 1},
      {511, "-5", "1", kR3dQuarterGood, 1},
      {511, "text", "2", kR3dQuarterGood, 2},
      // 8000 wide: an edge of 4000 is met at half resolution, one of 100000 only at full.
      {8000, "100000", "1000", kR3dHalfGood, 60},
      {8000, "4000", "59", kR3dHalfGood, 59},
  };
  TempDir dir("vedezad-clamp");
  for (const auto& c : cases) {
    // 100 frames are more than the highest count, 60, so the clamp and not the clip's length sets
    // the number of jobs.
    red.clips["/c/A001.R3D"] = {.width = c.width, .height = 64, .frames = 100};
    // The double is shared by the rows; without this, jobs of earlier rows would be counted again.
    red.jobs.clear();
    const auto ran = runCaptured({"frames", "/c/A001.R3D", c.max_px, c.count, (dir / "f{n}.jpg").string()}, {red, braw});
    EXPECT_EQ(ran.status, 0) << ran.out;
    // This must stop the test on a mismatch, because jobs[0] is read next and the list could be
    // empty.
    ASSERT_EQ(red.jobs.size(), c.decoded) << c.max_px << " " << c.count;
    EXPECT_EQ(red.jobs[0].mode, c.mode) << c.max_px;
  }
}

TEST(Run, ABufferThatCantBeHadIsOutOfMemoryInOneLine) {
  R3dDouble red;
  BrawDouble braw;
  // That is 2^62 pixels, and even an eighth of each edge leaves 2^56, so the memory request has to
  // fail.
  red.clips["/c/A001.R3D"] = {.width = std::uint64_t{1} << 31, .height = std::uint64_t{1} << 31, .frames = 10};
  const auto ran = runCaptured({"frames", "/c/A001.R3D", "4000", "2", "/out/f{n}.jpg"}, {red, braw});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "{\"ok\":false,\"error\":\"out of memory\"}\n");
  // The SDK was started before the exception, and its state lives outside the try block, so it is
  // still shut down.
  EXPECT_EQ(red.finished, 1);
}

}  // namespace
}  // namespace quenwick_vedezad
