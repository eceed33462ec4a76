// One extracted frame as a JPEG file, bounded by the longest edge the command asked for.
#pragma once

#include <cstdint>
#include <string>

namespace quenwick_vedezad {

// The byte order of one 4-byte pixel of a decoded frame. The fourth byte is never read.
enum class Layout {
  bgrx = 0,  // blue, green, red, unused: what RED's SDK decodes
  rgbx = 1,  // red, green, blue, unused: what Blackmagic's SDK decodes
};

// The frame's size after bounding its longest edge by `max_px`: scale = max_px / longest edge,
// at most 1 (frames are never enlarged), each side x * scale + 0.5 truncated, 0 raised to 1.
struct JpegSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const JpegSize&) const = default;
};
JpegSize jpegSize(std::uint64_t width, std::uint64_t height, std::uint32_t max_px);

// Writes the frame at `path` as a JPEG of quality 82 at `jpegSize`, redrawn with a high-quality
// filter only when that differs from its own size. The pixels are borrowed for the call and never
// changed. No colour profile is written: the pictures are sRGB. False when the file wasn't written
// (a file left by a failed write stays).
bool writeJpeg(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
               Layout layout, const std::string& path, std::uint32_t max_px);

}  // namespace quenwick_vedezad
