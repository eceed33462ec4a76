// Reads back the frame JPEGs that a test had written, and checks their colours.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "quenwick_image/image.hpp"
#include "temp_dir.hpp"

namespace quenwick_vedezad::testing {

// The JPEG file's picture; an empty one (and a test failure) when it doesn't decode.
inline quenwick_image::Picture decodedJpeg(const std::filesystem::path& path) {
  auto picture = quenwick_image::decode(quenwick_image::Format::jpeg, quenwick_base::testing::read_file(path));
  EXPECT_TRUE(picture) << path << ": " << picture.error();
  return picture ? *picture : quenwick_image::Picture{};
}

// The pixel at (x, y) is this colour, give or take what JPEG's compression changes.
inline void expectColourAt(const quenwick_image::Picture& picture, std::uint32_t x, std::uint32_t y, int r, int g,
                           int b) {
  ASSERT_TRUE(x < picture.width && y < picture.height) << x << "," << y;
  const std::uint8_t* at = &picture.rgb[(std::size_t{y} * picture.width + x) * 3];
  EXPECT_NEAR(at[0], r, 6) << x << "," << y;
  EXPECT_NEAR(at[1], g, 6) << x << "," << y;
  EXPECT_NEAR(at[2], b, 6) << x << "," << y;
}

}  // namespace quenwick_vedezad::testing
