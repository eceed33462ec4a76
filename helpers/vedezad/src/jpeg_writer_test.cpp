// The frame JPEGs: the size rule, both pixel layouts read in their own order (checked by decoding),
// and what is refused.
#include "jpeg_writer.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "frame_pictures.hpp"
#include "quenwick_image/image.hpp"
#include "temp_dir.hpp"

namespace quenwick_vedezad {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::read_file;
using quenwick_base::testing::TempDir;

struct Rgb {
  int r, g, b;
};

// A frame whose left half is `left` and right half `right`, in the layout's byte order, rows
// `padding` bytes longer than their pixels; the fourth byte of each pixel is 0 (were it read as
// alpha, the picture would come out black).
std::vector<std::uint8_t> frame(std::uint64_t width, std::uint64_t height, Layout layout, Rgb left, Rgb right,
                                std::uint64_t padding = 0) {
  // The distance between rows in bytes, which writeJpeg must be given as bytes_per_row: 256 pixels
  // with 24 bytes of padding make 1048.
  const std::uint64_t row = width * 4 + padding;
  // The pixel loop overwrites everything but the padding, so 0x77 stays only there and would shift
  // the colours of a reader that ignored the row length.
  std::vector<std::uint8_t> bytes(row * height, 0x77);
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      const Rgb c = x < width / 2 ? left : right;
      std::uint8_t* p = &bytes[y * row + x * 4];
      p[0] = static_cast<std::uint8_t>(layout == Layout::bgrx ? c.b : c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(layout == Layout::bgrx ? c.r : c.b);
      p[3] = 0;
    }
  }
  return bytes;
}

// The cases cover both orientations and the rounding. 1080x1920 at 1000 gives 1080 * 1000 / 1920 =
// 562.5, and adding 0.5 makes 563; 3000x1 at 64 gives a height of about 0.02, which truncates to 0
// even after the 0.5 and is raised to 1.
TEST(JpegSize, TheLongestEdgeIsBoundedAndNothingIsEnlarged) {
  const struct {
    std::uint64_t width, height;
    std::uint32_t max_px;
    JpegSize size;
  } cases[] = {
      {4096, 2160, 1024, {1024, 540}},  {4096, 2160, 4000, {4000, 2109}}, {2048, 1080, 4000, {2048, 1080}},
      {3000, 1, 64, {64, 1}},           {1, 3000, 64, {1, 64}},           {1920, 1080, 1920, {1920, 1080}},
      {1080, 1920, 1000, {563, 1000}},  {65, 65, 64, {64, 64}},
  };
  for (const auto& c : cases) EXPECT_EQ(jpegSize(c.width, c.height, c.max_px), c.size) << c.width << "x" << c.height;
}

// Each round writes the same path, so the later ones also need an existing file to be replaced.
// The 2048x1080 case is encoded at its own size; the others go through the resize.
TEST(WriteJpeg, FramesAreWrittenAtTheirBoundedSize) {
  TempDir dir("vedezad-jpeg");
  const struct {
    std::uint64_t width, height;
    std::uint32_t max_px;
    std::uint32_t out_width, out_height;
  } cases[] = {
      {4096, 2160, 1024, 1024, 540},
      {4096, 2160, 4000, 4000, 2109},
      {2048, 1080, 4000, 2048, 1080},
      {3000, 1, 64, 64, 1},
  };
  for (const auto& c : cases) {
    const auto pixels = frame(c.width, c.height, Layout::bgrx, {200, 30, 30}, {30, 30, 200});
    const fs::path path = dir / "frame.jpg";
    ASSERT_TRUE(writeJpeg(pixels.data(), c.width, c.height, c.width * 4, Layout::bgrx, path.string(), c.max_px));
    const auto picture = testing::decodedJpeg(path);
    EXPECT_EQ(picture.width, c.out_width) << c.width << "x" << c.height << " at " << c.max_px;
    EXPECT_EQ(picture.height, c.out_height) << c.width << "x" << c.height << " at " << c.max_px;
    // sRGB is assumed: no colour profile is written.
    EXPECT_TRUE(quenwick_image::kept_segments(read_file(path)).empty());
  }
}

// Red and blue lie far apart in both colours, so a layout read in the wrong order would turn
// orange bluish and teal brownish and fail the colour checks.
TEST(WriteJpeg, EachLayoutIsReadInItsOwnOrder) {
  TempDir dir("vedezad-jpeg");
  const Rgb orange{240, 140, 20};
  const Rgb teal{20, 150, 160};
  for (const Layout layout : {Layout::bgrx, Layout::rgbx}) {
    // At 256 the frame is encoded directly, at 64 it is first resized to 64x32, so the padded rows
    // and the byte order are checked on both paths.
    for (const std::uint32_t max_px : {256u, 64u}) {  // as it is, and redrawn smaller
      const auto pixels = frame(256, 128, layout, orange, teal, 24);
      const fs::path path = dir / "colours.jpg";
      ASSERT_TRUE(writeJpeg(pixels.data(), 256, 128, 256 * 4 + 24, layout, path.string(), max_px));
      const auto picture = testing::decodedJpeg(path);
      ASSERT_EQ(picture.width, max_px);
      // The samples lie in the middle of each half, at x = 16 and 48 for the small picture, away
      // from the boundary where resizing and JPEG compression blend the two colours.
      testing::expectColourAt(picture, max_px / 4, picture.height / 2, orange.r, orange.g, orange.b);
      testing::expectColourAt(picture, max_px * 3 / 4, picture.height / 2, teal.r, teal.g, teal.b);
    }
  }
}

TEST(WriteJpeg, WhatIsRefusedLeavesNoFile) {
  TempDir dir("vedezad-jpeg");
  const auto pixels = frame(64, 32, Layout::rgbx, {1, 2, 3}, {4, 5, 6});
  // This frame passes every argument check, so the refusal comes from the write itself, which
  // doesn't create folders.
  const fs::path missing = dir / "no such folder" / "f1.jpg";
  EXPECT_FALSE(writeJpeg(pixels.data(), 64, 32, 256, Layout::rgbx, missing.string(), 64));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  const fs::path path = dir / "f1.jpg";
  // 64 pixels need 256 bytes a row; 255 is one too few.
  EXPECT_FALSE(writeJpeg(pixels.data(), 64, 32, 255, Layout::rgbx, path.string(), 64));  // rows too short
  EXPECT_FALSE(writeJpeg(pixels.data(), 0, 32, 256, Layout::rgbx, path.string(), 64));
  EXPECT_FALSE(writeJpeg(pixels.data(), 64, 0, 256, Layout::rgbx, path.string(), 64));
  EXPECT_FALSE(writeJpeg(nullptr, 64, 32, 256, Layout::rgbx, path.string(), 64));
  EXPECT_FALSE(fs::exists(path));
  // Counting the folder's entries also catches a temporary file left under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace quenwick_vedezad
