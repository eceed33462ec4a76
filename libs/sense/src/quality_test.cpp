#include "quenwick_sense/quality.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "sense_testing.hpp"

namespace quenwick_sense::vision {
namespace {

using picture::Image;
using testing::filled;

void set(Image& image, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
  p[0] = r, p[1] = g, p[2] = b;
}

// Faint grey noise: somewhat sharp at any size, and differently sharp at each.
Image noise(std::uint32_t width, std::uint32_t height) {
  Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    state = state * 1664525u + 1013904223u;
    image.rgb[i] = image.rgb[i + 1] = image.rgb[i + 2] = static_cast<std::uint8_t>(120 + (state >> 28));
  }
  return image;
}

TEST(Quality, SmallAndFlatPictures) {
  // One pixel of 22 among 20s: the Laplacian of the four inner pixels is 8, -2, -2, 0, so its
  // variance is 72 / 4 - 1 = 17; the border pixels take no part.
  Image four = filled(4, 4, 20, 20, 20);
  set(four, 1, 1, 22, 22, 22);
  const float four_sharpness = static_cast<float>(std::log(18.0) / std::log(2000.0));
  // One coloured pixel in a hundred is not fewer than 1 %.
  Image one_red = filled(10, 10, 128, 128, 128);
  set(one_red, 4, 4, 200, 100, 100);
  // A quarter of the pixels blown: exposure 1 - 4 x 1/4.
  Image blown = filled(4, 4, 128, 128, 128);
  for (std::uint32_t x = 0; x < 4; ++x) set(blown, x, 0, 250, 250, 250);

  struct Case {
    const char* what;
    Image image;
    Quality want;
  } cases[] = {
      {"3 x 1000", filled(3, 1000, 128, 128, 128), {0, 0, 0, false}},
      {"1000 x 3", filled(1000, 3, 128, 128, 128), {0, 0, 0, false}},
      {"pixels short of the size", Image{10, 10, {1, 2, 3}}, {0, 0, 0, false}},
      {"mid-grey", filled(64, 48, 128, 128, 128), {30, 0, 1, true}},
      {"black", filled(64, 48, 0, 0, 0), {0, 0, 0, true}},
      {"white", filled(64, 48, 255, 255, 255), {0, 0, 0, true}},
      {"4 x 4", four, {std::lround(30 + 70 * four_sharpness), four_sharpness, 1, true}},
  };
  for (const Case& c : cases) {
    const Quality got = quality_of(c.image);
    EXPECT_EQ(got.score, c.want.score) << c.what;
    EXPECT_NEAR(got.sharpness, c.want.sharpness, 1e-5) << c.what;
    EXPECT_EQ(got.exposure, c.want.exposure) << c.what;
    EXPECT_EQ(got.mono, c.want.mono) << c.what;
  }
  EXPECT_FALSE(quality_of(one_red).mono);
  EXPECT_EQ(quality_of(blown).exposure, 0.0f);
  Image one_blown = filled(8, 8, 128, 128, 128);
  set(one_blown, 0, 0, 255, 255, 255);
  EXPECT_FLOAT_EQ(quality_of(one_blown).exposure, 1 - 4.0f / 64);
  EXPECT_TRUE(quality_of(filled(8, 8, 140, 128, 120)).mono);  // a spread of 20 is no colour
  EXPECT_FALSE(quality_of(filled(8, 8, 160, 128, 120)).mono);
}

TEST(Quality, LargePicturesAreRatedAtMost512Across) {
  struct Case {
    std::uint32_t width, height, work_width, work_height;
  } cases[] = {
      {4000, 3000, 512, 384},
      {5000, 10, 512, 4},  // floor(10 x 0.1024) = 1, raised to 4
      {10, 5000, 4, 512},
      {512, 300, 512, 300},  // at the limit: rated as it is
  };
  for (const Case& c : cases) {
    const Image image = noise(c.width, c.height);
    const Image work = picture::resize(image, c.work_width, c.work_height);
    const Quality got = quality_of(image), want = quality_of(work);
    EXPECT_EQ(got, want) << c.width << "x" << c.height;
    EXPECT_GT(got.sharpness, 0) << c.width << "x" << c.height;
    // Another working size would rate differently.
    if (c.work_width > 4 && c.work_height > 4) {
      EXPECT_NE(got, quality_of(picture::resize(image, c.work_width - 1, c.work_height - 1))) << c.width;
    }
  }
}

}  // namespace
}  // namespace quenwick_sense::vision
