#include "quenwick_sense/motion.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "quenwick_sense/tools.hpp"

namespace quenwick_sense::footage {
namespace {

constexpr int kReach = 12;  // the largest shift searched, either way
constexpr int kTakesPart = 200;  // a candidate needs more samples than this

// The sampled pixels, every second one each way: rows 10 to 78, columns 14 to 144. The left
// half's columns are 14 to 74, the right half's 84 to 144, the top half's rows 10 to 40 and
// the bottom half's 48 to 78; 76 to 82 and 42 to 46 count only for the whole frame.
constexpr int kFirstRow = 10, kLastRow = 78, kTopLast = 40, kBottomFirst = 48;
constexpr int kFirstColumn = 14;
constexpr std::size_t kColumns = 66, kLeftColumns = 31, kRightFirst = 35;

// The five searches of one pair of frames, made in one walk over the candidates: for each, the
// sum of absolute differences and the number of samples of every search.
enum Search { kGlobal, kLeft, kRight, kTop, kBottom, kSearches };

// A frame's bytes split by the parity of their column, so that the samples a candidate
// compares lie side by side: half[p][y] holds columns p, p + 2, p + 4, … of row y.
struct Halves {
  std::array<std::array<std::array<std::uint8_t, kMotionWidth / 2>, kMotionHeight>, 2> half;
  explicit Halves(std::string_view frame) {
    for (std::size_t y = 0; y < kMotionHeight; ++y)
      for (std::size_t x = 0; x < kMotionWidth; ++x)
        half[x % 2][y][x / 2] = static_cast<std::uint8_t>(frame[y * kMotionWidth + x]);
  }
  // The samples of row y from column x on (every second one).
  const std::uint8_t* from(int x, int y) const { return half[x % 2][y].data() + x / 2; }
};

std::uint32_t difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(std::abs(int{a[i]} - int{b[i]}));
  return sum;
}

// The best shift of each search between A and B: the smallest (sum x 1000) / samples among the
// candidates of more than 200 samples, dy in the outer loop and dx in the inner one from -12
// to 12, the earlier candidate winning a tie; (0, 0) when no candidate takes part.
//
// No shift at all wins every tie it is part of: in a frame without detail (black, a clear sky,
// a fade) every candidate scores alike, and the first in search order, (-12, -12), would make
// a still shot read as a pan of twelve pixels a frame. Where (0, 0) isn't among the best the
// search order decides as before.
std::array<Shift, kSearches> shifts(const Halves& a, const Halves& b) {
  std::array<Shift, kSearches> best{};
  std::array<std::uint64_t, kSearches> best_score, still_score;
  best_score.fill(UINT64_MAX);
  still_score.fill(UINT64_MAX);
  for (int dy = -kReach; dy <= kReach; ++dy) {
    for (int dx = -kReach; dx <= kReach; ++dx) {
      std::array<std::uint64_t, kSearches> sum{}, samples{};
      for (int y = kFirstRow; y <= kLastRow; y += 2) {
        if (y + dy < 0 || y + dy >= static_cast<int>(kMotionHeight)) continue;
        const std::uint8_t* from_a = a.from(kFirstColumn, y);
        const std::uint8_t* from_b = b.from(kFirstColumn + dx, y + dy);
        const std::uint32_t left = difference(from_a, from_b, kLeftColumns);
        const std::uint32_t middle = difference(from_a + kLeftColumns, from_b + kLeftColumns, kRightFirst - kLeftColumns);
        const std::uint32_t right = difference(from_a + kRightFirst, from_b + kRightFirst, kColumns - kRightFirst);
        const std::uint32_t row = left + middle + right;
        sum[kGlobal] += row;
        samples[kGlobal] += kColumns;
        sum[kLeft] += left;
        samples[kLeft] += kLeftColumns;
        sum[kRight] += right;
        samples[kRight] += kColumns - kRightFirst;
        if (y <= kTopLast) {
          sum[kTop] += row;
          samples[kTop] += kColumns;
        }
        if (y >= kBottomFirst) {
          sum[kBottom] += row;
          samples[kBottom] += kColumns;
        }
      }
      for (int s = 0; s < kSearches; ++s) {
        if (samples[s] <= kTakesPart) continue;
        const std::uint64_t score = sum[s] * 1000 / samples[s];
        if (dx == 0 && dy == 0) still_score[s] = score;
        if (score < best_score[s]) {
          best_score[s] = score;
          best[s] = {dx, dy};
        }
      }
    }
  }
  for (int s = 0; s < kSearches; ++s)
    if (still_score[s] == best_score[s]) best[s] = {0, 0};
  return best;
}

}  // namespace

Shift frame_shift(std::string_view earlier, std::string_view later) {
  return shifts(Halves(earlier), Halves(later))[kGlobal];
}

Motion motion_of(std::string_view frames) {
  const std::size_t count = frames.size() / kMotionFrameBytes;
  if (count < 4) return {};
  std::vector<Halves> split;
  split.reserve(count);
  for (std::size_t i = 0; i < count; ++i) split.emplace_back(frames.substr(i * kMotionFrameBytes, kMotionFrameBytes));

  const std::size_t pairs = count - 1;
  std::vector<int> gx, gy;
  float zoom = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::array<Shift, kSearches> s = shifts(split[i], split[i + 1]);
    gx.push_back(s[kGlobal].dx);
    gy.push_back(s[kGlobal].dy);
    // Positive: the left half moves right of the right half, the top half below the bottom.
    zoom += (static_cast<float>(s[kLeft].dx - s[kRight].dx) / 80.0f + static_cast<float>(s[kTop].dy - s[kBottom].dy) / 45.0f) / 2.0f;
  }
  const auto n = static_cast<float>(pairs);
  auto mean = [&](const std::vector<int>& v) {
    float sum = 0;
    for (int e : v) sum += static_cast<float>(e);
    return sum / n;
  };
  auto variance = [&](const std::vector<int>& v, float m) {
    float sum = 0;
    for (int e : v) sum += (static_cast<float>(e) - m) * (static_cast<float>(e) - m);
    return sum / n;
  };
  const float mx = mean(gx), my = mean(gy), mz = zoom / n;
  const float jitter = std::sqrt(variance(gx, mx) + variance(gy, my));

  const char* label = "";
  if (jitter > 1.2f) label = "handheld";
  else if (mz > 0.004f) label = "push in";
  else if (mz < -0.004f) label = "pull out";
  else if (std::fabs(mx) >= 0.6f && std::fabs(mx) >= std::fabs(my)) label = "pan";
  else if (std::fabs(my) >= 0.6f) label = "tilt";
  else if (std::fabs(mx) < 0.25f && std::fabs(my) < 0.25f && jitter < 0.5f) label = "static shot";
  return {label, jitter};
}

Motion camera_motion(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip, double start) {
  const auto output = tools::output_within(
      {ffmpeg,
       {"-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.2f}", start), "-i", clip.string(), "-t", "1.2", "-an", "-sn",
        "-vf", fmt::format("fps=10,scale={}:{},format=gray", kMotionWidth, kMotionHeight), "-f", "rawvideo", "-"}},
      60);
  if (!output) return {};
  return motion_of(output->out);
}

}  // namespace quenwick_sense::footage
