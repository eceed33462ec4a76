/*
 * Rates a picture from 0 to 100 by sharpness and exposure, and tells whether it is almost without
 * colour. A picture longer than 512 pixels on a side is rated on a reduction, since the sharpness
 * measured here changes with size. One pass turns pixels into luma and counts the dark, bright and
 * colourful ones; a second takes the Laplacian of the inner luma, whose variance gives the
 * sharpness.
 */
#include "quenwick_sense/quality.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenwick_sense::vision {
namespace {

constexpr float kLongSide = 512.0f;
constexpr std::uint32_t kLeastSide = 4;
constexpr float kDark = 8, kBright = 247;
constexpr int kColourSpread = 28;

// The picture the rating works on: the picture itself, or its reduction.
picture::Image working_copy(const picture::Image& image, bool& reduced) {
  const float f = std::min(kLongSide / static_cast<float>(std::max(image.width, image.height)), 1.0f);
  reduced = f != 1.0f;
  // The empty image is no result: the caller must look at `reduced` and use the original, which
  // saves a copy.
  if (!reduced) return {};
  auto side = [&](std::uint32_t s) {
    // The lower limit leaves at least two inner rows and columns, so `inner` below can't become
    // zero.
    return std::max(static_cast<std::uint32_t>(std::floor(static_cast<float>(s) * f)), kLeastSide);
  };
  return picture::resize(image, side(image.width), side(image.height));
}

}  // namespace

Quality quality_of(const picture::Image& original) {
  if (original.width <= 3 || original.height <= 3 || !original.holds_its_pixels()) return {};
  bool reduced = false;
  const picture::Image copy = working_copy(original, reduced);
  const picture::Image& image = reduced ? copy : original;
  const std::uint32_t w = image.width, h = image.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;

  std::vector<float> luma(n);
  std::size_t dark = 0, bright = 0, colourful = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.rgb.data() + i * 3;
    const float y = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    luma[i] = y;
    dark += y < kDark;
    bright += y > kBright;
    colourful += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > kColourSpread;
  }

  // The variance of the Laplacian over the inner pixels.
  double sum = 0, squares = 0;
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    const float* row = luma.data() + static_cast<std::size_t>(y) * w;
    const float* up = row - w;
    const float* down = row + w;
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      const double v = 4 * row[x] - row[x - 1] - row[x + 1] - up[x] - down[x];
      sum += v;
      squares += v * v;
    }
  }
  const double inner = static_cast<double>(w - 2) * (h - 2);
  const double mean = sum / inner;
  // Rounding can leave this slightly below zero for a flat picture, hence the max with 0 before
  // the logarithm.
  const double variance = squares / inner - mean * mean;

  Quality q;
  // Logarithmic: a variance of 17 gives ln 18 / ln 2000 = 0.38, and 1999 or more gives 1.
  q.sharpness = static_cast<float>(std::clamp(std::log1p(std::max(variance, 0.0)) / std::log(2000.0), 0.0, 1.0));
  q.exposure = std::clamp(1.0f - 4.0f * static_cast<float>(dark + bright) / static_cast<float>(n), 0.0f, 1.0f);
  q.mono = static_cast<double>(colourful) < 0.01 * static_cast<double>(n);
  q.score = std::lround((0.3f * q.exposure + 0.7f * q.sharpness) * 100.0f);
  return q;
}

}  // namespace quenwick_sense::vision
