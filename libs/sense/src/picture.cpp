#include "quenwick_sense/picture.hpp"

#include <algorithm>
#include <cmath>

namespace quenwick_sense::picture {
namespace {

// The taps of one output position along one axis: the first source index and the normalised
// weights of the sources from there on.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

float triangle(float x) {
  x = std::fabs(x);
  return x < 1.0f ? 1.0f - x : 0.0f;
}

// For the output positions [first_out, first_out + count) along an axis of `to` positions made
// from `from` source positions: the source centre of the output pixel's centre, the sources
// within the support around it (the filter's support of 1, widened by the ratio when
// shrinking), and their weights summing to 1.
std::vector<Taps> taps_for(std::uint32_t from, std::uint32_t to, std::uint32_t first_out, std::uint32_t count) {
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float widen = std::max(ratio, 1.0f);
  const float support = widen;
  std::vector<Taps> all(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const float centre = (static_cast<float>(first_out + i) + 0.5f) * ratio;
    const auto left = static_cast<std::int64_t>(std::floor(centre - support));
    const auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto first = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(from) - 1);
    const auto end = std::clamp<std::int64_t>(right, first + 1, from);
    Taps& taps = all[i];
    taps.first = static_cast<std::uint32_t>(first);
    float sum = 0.0f;
    // The kernel puts a pixel's centre at 0: compare source index k with centre - 0.5.
    for (std::int64_t k = first; k < end; ++k) {
      const float w = triangle((static_cast<float>(k) - (centre - 0.5f)) / widen);
      taps.weights.push_back(w);
      sum += w;
    }
    // The source pixel nearest the centre always lies within the support and weighs more than
    // nothing, so the sum is positive.
    for (float& w : taps.weights) w /= sum;
  }
  return all;
}

}  // namespace

Image resize(const Image& image, std::uint32_t width, std::uint32_t height) {
  return resize(image, width, height, {0, 0, width, height});
}

Image resize(const Image& image, std::uint32_t width, std::uint32_t height, const Window& window) {
  Image out{window.width, window.height, {}};
  if (window.width == 0 || window.height == 0 || image.width == 0 || image.height == 0 ||
      window.x + window.width > width || window.y + window.height > height)
    return out;
  const std::size_t src_row = static_cast<std::size_t>(image.width) * 3;
  const std::vector<Taps> rows = taps_for(image.height, height, window.y, window.height);
  const std::vector<Taps> columns = taps_for(image.width, width, window.x, window.width);
  // Only the source columns that the window's output columns reach are filtered.
  const std::size_t column_first = columns.front().first;
  const std::size_t column_end = columns.back().first + columns.back().weights.size();
  const std::size_t span = (column_end - column_first) * 3;

  // Columns first: the window's output rows over the source columns it reaches, as floats. A
  // shrunk picture takes many source rows into each output row: the sums run over a block of
  // the row at a time, so that they stay in the processor's registers across the taps.
  std::vector<float> between(static_cast<std::size_t>(window.height) * span);
  constexpr std::size_t kBlock = 64;
  for (std::uint32_t y = 0; y < window.height; ++y) {
    float* line = between.data() + y * span;
    const Taps& taps = rows[y];
    const std::uint8_t* first = image.rgb.data() + taps.first * src_row + column_first * 3;
    for (std::size_t at = 0; at < span; at += kBlock) {
      const std::size_t n = std::min(kBlock, span - at);
      float sum[kBlock] = {};
      for (std::size_t k = 0; k < taps.weights.size(); ++k) {
        const std::uint8_t* src = first + k * src_row + at;
        const float w = taps.weights[k];
        for (std::size_t i = 0; i < n; ++i) sum[i] += w * static_cast<float>(src[i]);
      }
      std::copy_n(sum, n, line + at);
    }
  }

  // Then the rows: each output pixel from the taps of its column, rounded to the nearest byte.
  out.rgb.resize(static_cast<std::size_t>(window.width) * window.height * 3);
  for (std::uint32_t y = 0; y < window.height; ++y) {
    const float* line = between.data() + y * span;
    std::uint8_t* dst = out.rgb.data() + static_cast<std::size_t>(y) * window.width * 3;
    for (std::uint32_t x = 0; x < window.width; ++x) {
      const Taps& taps = columns[x];
      float r = 0, g = 0, b = 0;
      const float* src = line + (taps.first - column_first) * 3;
      for (std::size_t k = 0; k < taps.weights.size(); ++k, src += 3) {
        const float w = taps.weights[k];
        r += w * src[0];
        g += w * src[1];
        b += w * src[2];
      }
      auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f))); };
      dst[x * 3] = byte(r);
      dst[x * 3 + 1] = byte(g);
      dst[x * 3 + 2] = byte(b);
    }
  }
  return out;
}

}  // namespace quenwick_sense::picture
