/*
 * Runs frame extraction on a real clip through a script that logs its arguments, then checks both
 * the frames returned and the ffmpeg runs it took. The clip is made once and shared by the suite,
 * while each test has its own script, log and output folder. A batch that yields every frame
 * leaves one log line, and each time whose file is missing or too small adds another. The last
 * test needs no clip and checks the time limit of a run by itself.
 */
#include "quenwick_sense/frames.hpp"

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quenwick_sense/upright.hpp"

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::frames {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;

// The runs a logging ffmpeg made, one a line, each argument followed by "|".
std::vector<std::string> runs(const fs::path& log) {
  // A last line without a newline is kept, since substr stops at the end of the text; a final
  // newline adds no empty line.
  std::vector<std::string> lines;
  const std::string text = read_file(log);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

std::size_t count(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Spelled out here so that a change to the filter fails the tests. The inner quotes are for
// ffmpeg, which would otherwise take the commas as breaks between filters.
const std::string kScale = "scale='if(gt(iw,ih),min(768,iw),-2)':'if(gt(iw,ih),-2,min(768,ih))'";

class FramesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("sense");
    // 22 seconds of a moving test picture, a key frame every second.
    testing::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=10:duration=22", "-c:v", "libx264", "-preset",
                     "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", (*dir_ / "clip.mp4").string()});
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path clip() { return *dir_ / "clip.mp4"; }

  // A fresh folder each time keeps the log and the frames of one test out of the next one's
  // counts.
  void SetUp() override {
    work_ = std::make_unique<TempDir>("sense");
    testing::write_logging_ffmpeg(*work_ / "ffmpeg", *work_ / "log");
  }
  fs::path ffmpeg() const { return *work_ / "ffmpeg"; }
  fs::path log() const { return *work_ / "log"; }
  fs::path folder() const { return *work_ / "frames" / "e"; }

  static TempDir* dir_;
  std::unique_ptr<TempDir> work_;
};
TempDir* FramesTest::dir_ = nullptr;

TEST_F(FramesTest, TwentyOneTimesTakeTwoRunsAndKeepTheirPositions) {
  std::vector<double> times;
  // From 0.5 to 20.5: one time more than a batch holds, all inside the 22 seconds.
  for (int i = 0; i <= 20; ++i) times.push_back(i + 0.5);
  const std::vector<Frame> frames = extract(ffmpeg(), clip(), times, folder());
  ASSERT_EQ(frames.size(), 21u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].time, times[i]);
    EXPECT_EQ(frames[i].file, folder() / fmt::format("f{:02}.jpg", i));
    EXPECT_GT(fs::file_size(frames[i].file), kLeastFrameBytes);
  }
  const std::vector<std::string> made = runs(log());
  ASSERT_EQ(made.size(), 2u) << "no frame needed its own run";
  EXPECT_EQ(count(made[0], "|-ss|"), 20u);
  EXPECT_TRUE(made[0].starts_with("-hide_banner|-loglevel|error|-y|-ss|0.50|-i|" + clip().string() + "|-ss|1.50|-i|"));
  EXPECT_NE(made[0].find("|-map|19:v:0|-frames:v|1|-vf|" + kScale + "|-q:v|5|" + (folder() / "f19.jpg").string() + "|"),
            std::string::npos);
  // Input numbers start again at 0 in each run while file numbers go on, so input 0 here writes
  // f20.jpg.
  EXPECT_EQ(made[1], "-hide_banner|-loglevel|error|-y|-ss|20.50|-i|" + clip().string() + "|-map|0:v:0|-frames:v|1|-vf|" +
                         kScale + "|-q:v|5|" + (folder() / "f20.jpg").string() + "|");
  // The long side at most 768: a frame of the 320 x 180 clip keeps its size.
  auto picture = vision::open_upright(folder() / "f00.jpg");
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 180u);
}

TEST_F(FramesTest, ATimePastTheEndIsTriedOnceMoreAndLeftOut) {
  // The failing time comes first, so the frame at 2.25 shows that a file is numbered by its place
  // among the times, not among the results.
  const std::vector<double> times = {99.0, 2.25};
  const std::vector<Frame> frames = extract(ffmpeg(), clip(), times, folder());
  EXPECT_EQ(frames, (std::vector<Frame>{{2.25, folder() / "f01.jpg"}}));
  const std::vector<std::string> made = runs(log());
  // One batch for both times, then a run for 99.00 alone, which has a single input and no -map.
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[1], "-hide_banner|-loglevel|error|-y|-ss|99.00|-i|" + clip().string() + "|-frames:v|1|-vf|" + kScale +
                         "|-q:v|5|" + (folder() / "f00.jpg").string() + "|");
}

TEST_F(FramesTest, AFrameOfTwoHundredBytesIsNotMade) {
  // An ffmpeg that writes every output file at the size asked.
  for (const auto& [bytes, kept] : {std::pair{200, false}, std::pair{201, true}}) {
    // Called again for each size, or the second case would count the first one's runs too.
    SetUp();
    testing::write_script(ffmpeg(), "echo run >> '" + log().string() + "'\nfor a in \"$@\"; do case \"$a\" in *.jpg) head -c " +
                                        std::to_string(bytes) + " /dev/zero > \"$a\";; esac; done");
    const std::vector<Frame> frames = extract(ffmpeg(), clip(), std::vector<double>{1.0}, folder());
    EXPECT_EQ(frames.size(), kept ? 1u : 0u) << bytes;
    // At 200 bytes the batch's file is refused and so is the retry's, two runs; at 201 the first
    // is accepted.
    EXPECT_EQ(runs(log()).size(), kept ? 1u : 2u) << bytes;
  }
}

TEST_F(FramesTest, NoTimesRunNothingButMakeTheFolder) {
  EXPECT_TRUE(extract(ffmpeg(), clip(), {}, folder()).empty());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_FALSE(fs::exists(log()));
}

TEST(Frames, EachRunIsBoundedByItsLatestTime) {
  EXPECT_EQ(run_limit(0), 120u);
  // 120 + 2 x 30.7 = 181.4, cut to whole seconds.
  EXPECT_EQ(run_limit(30.7), 181u);
  EXPECT_EQ(run_limit(5000), 1800u);
  EXPECT_EQ(run_limit(-3), 120u);
  // NaN passes through both the min and the max, so a separate check gives it the upper limit.
  EXPECT_EQ(run_limit(std::numeric_limits<double>::quiet_NaN()), 1800u);
}

}  // namespace
}  // namespace quenwick_sense::frames
