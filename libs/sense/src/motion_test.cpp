#include "quenwick_sense/motion.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "sense_testing.hpp"
#include "temp_dir.hpp"

namespace quenwick_sense::footage {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;

// A smooth grey landscape defined everywhere: two octaves of value noise, bilinear between the
// points of random grids, so that it can be sampled at any scale and still be matched.
class Landscape {
 public:
  Landscape() {
    std::uint32_t state = 12345;
    for (float& v : grid_) {
      state = state * 1664525u + 1013904223u;
      v = static_cast<float>(state >> 24);
    }
  }
  std::uint8_t at(double x, double y) const {
    const double v = 0.65 * octave(x / 9.0, y / 9.0, 0) + 0.35 * octave(x / 4.0, y / 4.0, 1);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  }

 private:
  static constexpr int kSide = 128;
  double point(int i, int j, int layer) const {
    const int wrap_i = ((i % kSide) + kSide) % kSide, wrap_j = ((j % kSide) + kSide) % kSide;
    return grid_[(layer * kSide + wrap_j) * kSide + wrap_i];
  }
  double octave(double x, double y, int layer) const {
    const int i = static_cast<int>(std::floor(x)), j = static_cast<int>(std::floor(y));
    const double fx = x - i, fy = y - j;
    const double top = point(i, j, layer) * (1 - fx) + point(i + 1, j, layer) * fx;
    const double bottom = point(i, j + 1, layer) * (1 - fx) + point(i + 1, j + 1, layer) * fx;
    return top * (1 - fy) + bottom * fy;
  }
  std::vector<float> grid_ = std::vector<float>(2 * kSide * kSide);
};

// The frame seen through a window whose top left corner is at (left, top) and which takes
// `scale` landscape units a pixel around its centre.
std::string frame(const Landscape& land, double left, double top, double scale = 1.0) {
  std::string bytes(kMotionFrameBytes, '\0');
  const double cx = kMotionWidth / 2.0, cy = kMotionHeight / 2.0;
  for (std::size_t y = 0; y < kMotionHeight; ++y)
    for (std::size_t x = 0; x < kMotionWidth; ++x)
      bytes[y * kMotionWidth + x] = static_cast<char>(land.at(left + cx + (x - cx) * scale, top + cy + (y - cy) * scale));
  return bytes;
}

// Frames whose window moves by these steps (in whole pixels) from one frame to the next.
std::string moving(const Landscape& land, const std::vector<std::pair<int, int>>& steps) {
  int left = 200, top = 200;
  std::string frames = frame(land, left, top);
  for (auto [dx, dy] : steps) {
    left += dx;
    top += dy;
    frames += frame(land, left, top);
  }
  return frames;
}

std::vector<std::pair<int, int>> repeat(std::pair<int, int> step, int times) { return std::vector(times, step); }

TEST(Motion, TheShiftFollowsTheContent) {
  const Landscape land;
  // The window moves right and down: the content moves left and up.
  EXPECT_EQ(frame_shift(frame(land, 200, 200), frame(land, 203, 198)), (Shift{-3, 2}));
  EXPECT_EQ(frame_shift(frame(land, 200, 200), frame(land, 188, 212)), (Shift{12, -12}));
  EXPECT_EQ(frame_shift(frame(land, 200, 200), frame(land, 200, 200)), (Shift{0, 0}));
  // Frames without detail match every shift alike: they haven't moved.
  const std::string grey(kMotionFrameBytes, '\x50');
  EXPECT_EQ(frame_shift(grey, grey), (Shift{0, 0}));
  EXPECT_EQ(motion_of(grey + grey + grey + grey + grey), (Motion{"static shot", 0}));
  // Stripes that repeat every 8 columns match at -8, 0 and 8 alike: still, they read as still.
  std::string stripes(kMotionFrameBytes, '\0');
  for (std::size_t i = 0; i < stripes.size(); ++i) stripes[i] = static_cast<char>(i % kMotionWidth % 8 < 4 ? 40 : 200);
  EXPECT_EQ(frame_shift(stripes, stripes), (Shift{0, 0}));
}

TEST(Motion, LabelsOfSteadyAndShakyMoves) {
  const Landscape land;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> steps;
    std::string label;
    float jitter;
  };
  std::vector<std::pair<int, int>> shaky;
  for (int i = 0; i < 6; ++i) shaky.push_back({i % 2 ? -3 : 3, 0});
  const Case cases[] = {
      {"still", repeat({0, 0}, 5), "static shot", 0},
      {"2 px a frame to the right", repeat({-2, 0}, 5), "pan", 0},
      {"2 px a frame to the left", repeat({2, 0}, 5), "pan", 0},
      {"2 px a frame down", repeat({0, -2}, 5), "tilt", 0},
      {"+3 and -3 by turns", shaky, "handheld", 3},
      // mx 0.4, small jitter: no rule holds.
      {"0.4 px a frame", {{1, 0}, {1, 0}, {0, 0}, {0, 0}, {0, 0}}, "", std::sqrt(0.24f)},
      // |mx| = |my| = 0.6: the horizontal rule comes first and takes equality.
      {"0.6 px a frame both ways", {{1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}}, "pan", std::sqrt(0.48f)},
      {"4 frames are enough", repeat({-2, 0}, 3), "pan", 0},
      {"3 frames are not", repeat({-2, 0}, 2), "", 0},
  };
  for (const Case& c : cases) {
    const Motion motion = motion_of(moving(land, c.steps));
    EXPECT_EQ(motion.label, c.label) << c.what;
    EXPECT_FLOAT_EQ(motion.jitter, c.jitter) << c.what;
  }
}

TEST(Motion, OnlyWholeFramesCount) {
  const Landscape land;
  // Five frames of a steady pan: a partial sixth frame, read as one, would break the jitter.
  const Motion motion = motion_of(moving(land, repeat({2, 0}, 4)) + std::string(100, '\x7f'));
  EXPECT_EQ(motion, (Motion{"pan", 0}));
  EXPECT_EQ(motion_of(std::string(kMotionFrameBytes * 4 - 1, '\x40')), Motion{});
}

TEST(Motion, ZoomsReadAsTheHalvesMoveApartOrTogether) {
  const Landscape land;
  // A window taking more of the landscape in each frame: the halves close in on each other,
  // which reads as "push in"; the reverse as "pull out".
  for (const auto& [step, label] : {std::pair{1.03, "push in"}, std::pair{1 / 1.03, "pull out"}}) {
    std::string frames;
    double scale = 1.0;
    for (int i = 0; i < 6; ++i, scale *= step) frames += frame(land, 300, 300, scale);
    EXPECT_EQ(motion_of(frames).label, label) << step;
  }
}

TEST(Motion, AnExcerptThatFfmpegDecodes) {
  TempDir dir("sense");
  // A still pattern seen through a crop that moves 100 pixels a second: at 10 frames a second
  // and half the size, the content moves 5 pixels left from one frame to the next.
  const fs::path clip = dir / "pan.mp4";
  testing::ffmpeg({"-f", "lavfi", "-i",
                   "nullsrc=size=640x360:rate=25:duration=2,format=gray,"
                   "geq=lum='128+60*sin(X/12)*cos(Y/9)+50*sin((X+2*Y)/21)',crop=320:180:'20+t*100':90",
                   "-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p", clip.string()});
  const Motion motion = camera_motion(testing::kFfmpeg, clip, 0.5);
  EXPECT_EQ(motion.label, "pan");
  EXPECT_LT(motion.jitter, 1.2f);
  // Past the end there is nothing to measure; no ffmpeg at all neither.
  EXPECT_EQ(camera_motion(testing::kFfmpeg, clip, 30), Motion{});
  EXPECT_EQ(camera_motion(dir / "no-ffmpeg", clip, 0.5), Motion{});
}

}  // namespace
}  // namespace quenwick_sense::footage
