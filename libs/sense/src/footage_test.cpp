#include "quenwick_sense/footage.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "in_child.hpp"
#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::footage {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;
using nlohmann::json;

template <class T>
using Result = quenwick_base::Result<T>;

const vision::PackInfo& clip_row() { return vision::pack_table()[1]; }

// Clips made once for the whole suite, 320 x 180 unless said, a key frame every quarter of a
// second unless said.
class FootageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("sense");
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    auto make = [&](const char* name, std::vector<std::string> args, std::vector<std::string> codec) {
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back((*dir_ / name).string());
      testing::ffmpeg(args);
    };
    std::vector<std::string> quarter = h264;
    quarter.insert(quarter.end(), {"-g", "5"});
    // Red for 2 seconds, then blue for 2, without sound.
    make("red-blue.mp4",
         {"-f", "lavfi", "-i", "color=c=red:size=320x180:rate=20:duration=2", "-f", "lavfi", "-i",
          "color=c=blue:size=320x180:rate=20:duration=2", "-filter_complex", "[0][1]concat=n=2:v=1:a=0"},
         quarter);
    // Colour bars that never move.
    make("bars.mp4", {"-f", "lavfi", "-i", "smptebars=size=320x180:rate=20:duration=3"}, quarter);
    // The same with a single key frame at the start.
    std::vector<std::string> one_key = h264;
    one_key.insert(one_key.end(), {"-g", "1000", "-sc_threshold", "0"});
    make("one-key.mp4", {"-f", "lavfi", "-i", "smptebars=size=320x180:rate=20:duration=3"}, one_key);
    // 120 frames a second with a full-scale square wave; 25 with a sine at half scale (-6 dB).
    std::vector<std::string> with_sound = quarter;
    with_sound.insert(with_sound.end(), {"-c:a", "pcm_s16le", "-shortest"});
    make("fast-loud.mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=120:duration=1.5", "-f", "lavfi", "-i",
          "aevalsrc='if(lt(mod(t*441,1),0.5),1,-1)':s=44100:d=1.5"},
         with_sound);
    make("quiet.mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1.5", "-f", "lavfi", "-i",
          "aevalsrc='0.5*sin(2*PI*440*t)':s=44100:d=1.5"},
         with_sound);
    write_file(*dir_ / "text.mp4", "not a clip at all");
  }
  static void TearDownTestSuite() { delete dir_; }
  static fs::path clip(std::string_view name) { return *dir_ / name; }

  void SetUp() override { work_ = std::make_unique<TempDir>("sense"); }
  fs::path work() const { return *work_ / "shots"; }

  // The analysis of a clip without a model; `duration` as the caller has it.
  Result<ClipShots> analysed(std::string_view name, double duration, bool stop = false) {
    const std::atomic<bool> flag{stop};
    return analyse_clip(testing::kFfmpeg, clip(name), nullptr, duration, nullptr, work(), flag);
  }

  static TempDir* dir_;
  std::unique_ptr<TempDir> work_;
};
TempDir* FootageTest::dir_ = nullptr;

TEST_F(FootageTest, ACutBetweenTwoColoursMakesTwoShots) {
  // Something left from an earlier run: the analysis starts in a clean folder and leaves none.
  write_file(work() / "k" / "k00001.jpg", "stale");
  auto shots = analysed("red-blue.mp4", 4);
  ASSERT_TRUE(shots) << shots.error();
  EXPECT_FALSE(fs::exists(work()));
  EXPECT_EQ(shots->duration, 4);
  ASSERT_EQ(shots->shots.size(), 2u);
  const Shot& red = shots->shots[0];
  const Shot& blue = shots->shots[1];
  EXPECT_EQ(red.start, 0);
  EXPECT_NEAR(red.end, 2.0, 0.3);
  EXPECT_EQ(blue.start, red.end);
  EXPECT_EQ(blue.end, 4);
  EXPECT_LT(red.rep, 2.0);
  EXPECT_GE(blue.rep, 2.0);
  // Both shots are long enough to measure, and a plain colour hasn't moved.
  EXPECT_EQ(red.motion, "static shot");
  EXPECT_EQ(blue.motion, "static shot");
  EXPECT_EQ(shots->shake, 0);
  EXPECT_TRUE(red.labels.empty());
  // Without ffprobe the frame rate isn't measured; without sound nothing is clipped.
  EXPECT_EQ(shots->fps, 0);
  EXPECT_FALSE(shots->high_frame_rate);
  EXPECT_FALSE(shots->clipped);
}

TEST_F(FootageTest, AStillClipIsOneShot) {
  auto shots = analysed("bars.mp4", 3);
  ASSERT_TRUE(shots) << shots.error();
  ASSERT_EQ(shots->shots.size(), 1u);
  const Shot& shot = shots->shots[0];
  EXPECT_EQ(shot.start, 0);
  EXPECT_EQ(shot.end, 3);
  EXPECT_EQ(shot.motion, "static shot");
  EXPECT_GT(shot.quality, 0);
  EXPECT_GE(shot.rep, 1.0);
  EXPECT_LE(shot.rep, 2.0);
}

TEST_F(FootageTest, WithoutALengthTheSamplesComeFromTheStart) {
  // No length given (an infinite one is none) and no ffprobe: the key frame run gives one frame
  // only, and the regular sampling takes three at 0.00; the clip is then taken to last one
  // second.
  const std::atomic<bool> go{false};
  for (const double given : {0.0, std::numeric_limits<double>::infinity()}) {
    fs::remove_all(work());
    auto shots = analyse(testing::kFfmpeg, clip("one-key.mp4"), nullptr, given, nullptr, work(), go);
    ASSERT_TRUE(shots) << shots.error();
    EXPECT_TRUE(fs::exists(work() / "k" / "k00001.jpg"));
    EXPECT_FALSE(fs::exists(work() / "k" / "k00002.jpg"));
    for (const char* frame : {"f00.jpg", "f01.jpg", "f02.jpg"}) EXPECT_TRUE(fs::exists(work() / "e" / frame)) << frame;
    EXPECT_EQ(shots->duration, 1.0) << given;
    ASSERT_EQ(shots->shots.size(), 1u);
    // One second is too short to measure.
    EXPECT_EQ(shots->shots[0], (Shot{0, 1.0, 0, "", shots->shots[0].quality, {}})) << given;
  }
}

TEST_F(FootageTest, ClipsThatGiveNothingAndARaisedStopFlag) {
  for (const char* name : {"text.mp4", "missing.mp4"}) {
    auto shots = analysed(name, 0);
    ASSERT_FALSE(shots) << name;
    EXPECT_EQ(shots.error(), "no frames could be read from the clip") << name;
    EXPECT_FALSE(fs::exists(work())) << name;
  }
  auto stopped = analysed("bars.mp4", 3, true);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stopped");
  EXPECT_FALSE(fs::exists(work()));
}

TEST_F(FootageTest, FfprobeGivesTheLengthAndTheFrameRate) {
  // ffprobe is set once for the life of a process: the test sets it in a child of its own.
  const std::string failures = quenwick_base::testing::in_child([&]() -> std::string {
    set_ffprobe(testing::kFfprobe);
    set_ffprobe("/nonexistent/ffprobe");  // too late: the first path stays
    std::string out;
    auto fast = analysed("fast-loud.mkv", 0);
    if (!fast) return fast.error();
    if (std::fabs(fast->duration - 1.5) > 0.1) out += "fast duration " + std::to_string(fast->duration) + "\n";
    if (fast->fps != 120 || !fast->high_frame_rate) out += "fast fps " + std::to_string(fast->fps) + "\n";
    if (!fast->clipped) out += "the square wave isn't clipped\n";
    auto quiet = analysed("quiet.mkv", 0);
    if (!quiet) return quiet.error();
    if (quiet->fps != 25 || quiet->high_frame_rate) out += "quiet fps " + std::to_string(quiet->fps) + "\n";
    if (quiet->clipped) out += "the sine at -6 dB is clipped\n";
    return out;
  });
  EXPECT_EQ(failures, "");
}

TEST(Footage, TheJsonForm) {
  const ClipShots shots{12.5, 29.97, false, true, 0.25f, {{0, 2.5, 1, "pan", 61, {{"beach", 0.75f}, {"water", 0.5f}}}}};
  EXPECT_EQ(quenwick_json::write(shots).dump(),
            R"({"duration":12.5,"fps":29.97,"highFrameRate":false,"clipped":true,"shake":0.25,"shots":[)"
            R"({"start":0.0,"end":2.5,"rep":1.0,"motion":"pan","quality":61,"labels":[["beach",0.75],["water",0.5]]}]})");
}

// The tiny models of the pack tests: the picture model's print is the mean colour of the
// picture as the pack normalises it; the text model knows "quoll", along the red axis.
class FootageWithModels : public FootageTest {
 protected:
  static void SetUpTestSuite() {
    FootageTest::SetUpTestSuite();
    json models = json::array();
    models.push_back({{"file", (*dir_ / "models" / clip_row().vision_file).string()},
                      {"kind", "picture"},
                      {"output", clip_row().image_output},
                      {"weights", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}});
    models.push_back({{"file", (*dir_ / "models" / clip_row().text_file).string()},
                      {"kind", "text"},
                      {"output", clip_row().text_output},
                      {"table", {{0, 0, 1}, {1, 0, 0}}}});
    write_file(*dir_ / "models" / clip_row().tokenizer_file, testing::words_tokenizer({"<unk>", "quoll"}, false).dump());
    testing::make_models(models);
    vision::set_runtime_path(testing::shipped_runtime());
  }
};

TEST_F(FootageWithModels, ShotsCarryTheTaggersKeywords) {
  ::setenv("QUENWICK_MODELS", (*dir_ / "models").c_str(), 1);
  auto looker = vision::Looker::open_with("clip-b32", 1, {});
  ASSERT_TRUE(looker) << looker.error();
  auto tagger = concepts::Tagger::from_looker(*looker, std::vector<std::string>{"quoll"});
  ASSERT_TRUE(tagger) << tagger.error();
  const std::atomic<bool> go{false};
  auto shots = analyse_clip(testing::kFfmpeg, clip("red-blue.mp4"), &*looker, 4, &*tagger, work(), go);
  ASSERT_TRUE(shots) << shots.error();
  EXPECT_FALSE(fs::exists(work()));
  // The model sees red and blue apart: two shots, the red one a quoll. It looked at one sample
  // in the middle of each colour (0.5 and 2.5 s), and the shots meet half-way between them.
  ASSERT_EQ(shots->shots.size(), 2u);
  EXPECT_NEAR(shots->shots[0].end, 1.5, 0.3);
  EXPECT_LT(shots->shots[0].rep, 2.0);
  EXPECT_GE(shots->shots[1].rep, 2.0);
  ASSERT_EQ(shots->shots[0].labels.size(), 1u);
  EXPECT_EQ(shots->shots[0].labels[0].keyword, "quoll");
  EXPECT_GT(shots->shots[0].labels[0].score, 0.75f);
  EXPECT_TRUE(shots->shots[1].labels.empty());
}

}  // namespace
}  // namespace quenwick_sense::footage
