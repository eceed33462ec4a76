#include "quenwick_sense/picture.hpp"

#include <gtest/gtest.h>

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
