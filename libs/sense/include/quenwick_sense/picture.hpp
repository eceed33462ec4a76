// Decoded pictures as the models see them, and the one resampling of the program's picture
// analysis: a separable triangle (linear) filter whose support widens by the reduction ratio
// when shrinking, so that every source pixel counts and a large picture doesn't alias.
#pragma once

#include <cstdint>
#include <vector>

namespace quenwick_sense::picture {

// 8-bit RGB, row by row from the top, three bytes a pixel, no padding between rows.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width x height x 3 bytes

  bool holds_its_pixels() const { return rgb.size() == static_cast<std::size_t>(width) * height * 3; }

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

// A part of a picture: its top left corner and its size.
struct Window {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture resampled to width x height. Each output row is first summed from its source
// rows, in whole numbers (the row weights rounded to 1/16384, the same on every processor),
// then each pixel from its columns in floats, rounded to the nearest byte. A picture without
// pixels, or a target of 0, gives an empty picture of the target's size.
Image resize(const Image& image, std::uint32_t width, std::uint32_t height);

// Only the window of that resampled picture, with the same pixels, made without the rest: a
// cut from a very long or very tall picture needs only the memory of the window. A window that
// doesn't lie within width x height gives an empty picture of the window's size.
Image resize(const Image& image, std::uint32_t width, std::uint32_t height, const Window& window);

}  // namespace quenwick_sense::picture
