#include "quenwick_sense/picture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quenwick_sense::picture {
namespace {

// A picture whose pixels are given as grey values, one row after the other.
Image grey(std::uint32_t width, std::uint32_t height, std::vector<int> values) {
  Image image{width, height, {}};
  for (int v : values)
    for (int c = 0; c < 3; ++c) image.rgb.push_back(static_cast<std::uint8_t>(v));
  return image;
}

std::vector<int> grey_values(const Image& image) {
  std::vector<int> values;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) values.push_back(image.rgb[i]);
  return values;
}

TEST(Resize, TriangleWeightsWorkedOutByHand) {
  struct Case {
    Image from;
    std::uint32_t width, height;
    std::vector<int> want;
  } cases[] = {
      // Halving: the support widens to two source pixels each side, weights 3/7, 3/7, 1/7.
      {grey(4, 1, {0, 70, 140, 210}), 2, 1, {50, 160}},
      // Doubling: plain linear steps between the source centres, the ends held.
      {grey(2, 1, {0, 200}), 4, 1, {0, 50, 150, 200}},
      // The same along the columns.
      {grey(1, 4, {0, 70, 140, 210}), 1, 2, {50, 160}},
      // Both ways at once: the mean of four, rounded.
      {grey(2, 2, {0, 100, 200, 255}), 1, 1, {139}},
      // The same size: the same pixels.
      {grey(3, 2, {1, 2, 3, 4, 5, 6}), 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grey_values(resize(c.from, c.width, c.height)), c.want) << c.from.width << "x" << c.from.height;
}

// The triangle filter from its definition, in doubles, one output pixel at a time: the weights
// of one axis for output position i of `to` made from `from`.
std::vector<std::pair<std::uint32_t, double>> reference_taps(std::uint32_t from, std::uint32_t to, std::uint32_t i) {
  const double ratio = static_cast<float>(from) / static_cast<float>(to);
  const double widen = std::max(ratio, 1.0);
  const double centre = (i + 0.5) * ratio;
  std::vector<std::pair<std::uint32_t, double>> taps;
  double sum = 0;
  const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - widen)));
  const auto end = std::min<std::int64_t>(from, static_cast<std::int64_t>(std::ceil(centre + widen)));
  for (std::int64_t k = first; k < std::max(end, first + 1); ++k) {
    const double w = std::max(0.0, 1.0 - std::fabs((k - (centre - 0.5)) / widen));
    taps.emplace_back(static_cast<std::uint32_t>(k), w);
    sum += w;
  }
  for (auto& tap : taps) tap.second /= sum;
  return taps;
}

TEST(Resize, AgreesWithTheFilterWorkedOutPixelByPixel) {
  // Strong reductions (many source rows to an output row, summed in groups), enlargements
  // (many output rows from one source row) and widths that leave remainders in every pass.
  const std::pair<std::uint32_t, std::uint32_t> from_to[][2] = {
      {{613, 437}, {37, 29}}, {{50, 31}, {173, 95}}, {{300, 17}, {41, 16}}, {{19, 301}, {7, 12}}, {{64, 64}, {64, 63}}};
  std::uint32_t state = 7;
  for (const auto& [from, to] : from_to) {
    Image picture{from.first, from.second, {}};
    for (std::size_t i = 0; i < std::size_t{from.first} * from.second * 3; ++i) {
      state = state * 1664525u + 1013904223u;
      picture.rgb.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    const Image out = resize(picture, to.first, to.second);
    ASSERT_EQ(out.rgb.size(), std::size_t{to.first} * to.second * 3);
    for (std::uint32_t y = 0; y < to.second; ++y) {
      const auto rows = reference_taps(from.second, to.second, y);
      for (std::uint32_t x = 0; x < to.first; ++x) {
        const auto columns = reference_taps(from.first, to.first, x);
        for (int c = 0; c < 3; ++c) {
          double v = 0;
          for (auto [sy, wy] : rows)
            for (auto [sx, wx] : columns) v += wy * wx * picture.at(sx, sy)[c];
          ASSERT_LE(std::abs(out.at(x, y)[c] - std::lround(v)), 1)
              << from.first << "x" << from.second << " to " << to.first << "x" << to.second << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Resize, ChannelsStayApartAndAFlatPictureStaysFlat) {
  Image flat{37, 23, {}};
  for (int i = 0; i < 37 * 23; ++i) flat.rgb.insert(flat.rgb.end(), {250, 3, 128});
  for (auto [w, h] : {std::pair{5u, 4u}, std::pair{100u, 60u}, std::pair{1u, 1u}, std::pair{37u, 1u}}) {
    const Image out = resize(flat, w, h);
    ASSERT_EQ(out.rgb.size(), std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
      ASSERT_EQ(out.rgb[i], 250);
      ASSERT_EQ(out.rgb[i + 1], 3);
      ASSERT_EQ(out.rgb[i + 2], 128);
    }
  }
  EXPECT_TRUE(resize(Image{}, 4, 4).rgb.empty());
}

TEST(Resize, AWindowHasTheWholeResizesPixels) {
  Image picture{37, 23, {}};
  for (int i = 0; i < 37 * 23 * 3; ++i) picture.rgb.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
  for (auto [w, h] : {std::pair{11u, 7u}, std::pair{90u, 50u}}) {
    const Image whole = resize(picture, w, h);
    for (Window window : {Window{0, 0, w, h}, Window{3, 2, 5, 4}, Window{w - 1, h - 1, 1, 1}, Window{0, 3, w, 1}}) {
      const Image part = resize(picture, w, h, window);
      ASSERT_EQ(part.width, window.width);
      ASSERT_EQ(part.height, window.height);
      for (std::uint32_t y = 0; y < window.height; ++y)
        for (std::uint32_t x = 0; x < window.width; ++x)
          for (int c = 0; c < 3; ++c)
            ASSERT_EQ(part.at(x, y)[c], whole.at(window.x + x, window.y + y)[c]) << w << "x" << h << " at " << x << "," << y;
    }
  }
  // A window outside the picture gives nothing.
  EXPECT_TRUE(resize(picture, 10, 10, {8, 0, 3, 3}).rgb.empty());
}

}  // namespace
}  // namespace quenwick_sense::picture
