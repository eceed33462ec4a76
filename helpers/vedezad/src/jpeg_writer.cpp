/*
 * Bounds a decoded frame by its longest edge and writes it as a JPEG. The writer rejects an
 * impossible frame description, wraps the caller's pixels in a view, works out the target size,
 * then encodes either that view or a resized picture. An unscaled frame is therefore encoded
 * straight from the caller's rows.
 */
#include "jpeg_writer.hpp"

#include <algorithm>

#include "quenwick_base/files.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_vedezad {

namespace {

constexpr int kQuality = 82;

}  // namespace

JpegSize jpegSize(std::uint64_t width, std::uint64_t height, std::uint32_t max_px) {
  double scale = static_cast<double>(max_px) / static_cast<double>(std::max(width, height));
  if (scale > 1) scale = 1;
  const auto side = [&](std::uint64_t length) {
    const auto scaled = static_cast<std::uint64_t>(static_cast<double>(length) * scale + 0.5);
    return scaled == 0 ? std::uint64_t{1} : scaled;
  };
  return {side(width), side(height)};
}

bool writeJpeg(const std::uint8_t* pixels, std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_row,
               Layout layout, const std::string& path, std::uint32_t max_px) {
  // The 32-bit bounds keep the casts below from cutting a side short, and being tested first they
  // also keep 4 * width from overflowing. Rows may be longer than their pixels, never shorter.
  if (pixels == nullptr || width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX ||
      bytes_per_row < 4 * width) {
    return false;
  }
  const quenwick_image::PixelView frame{pixels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                        static_cast<std::size_t>(bytes_per_row),
                                        layout == Layout::bgrx ? quenwick_image::PixelOrder::bgrx
                                                               : quenwick_image::PixelOrder::rgbx};
  const JpegSize size = jpegSize(width, height, max_px);
  std::expected<std::string, std::string> jpeg;
  if (size == JpegSize{width, height}) {
    jpeg = quenwick_image::encode_jpeg(frame, kQuality);
  } else {
    // The one copy: the frame redrawn at its new size.
    const quenwick_image::Picture scaled = quenwick_image::resize_to(
        frame, {static_cast<std::uint32_t>(size.width), static_cast<std::uint32_t>(size.height)});
    jpeg = quenwick_image::encode_jpeg(scaled, kQuality);
  }
  // A failed encode stops here, so the path isn't touched; a missing parent folder makes the write
  // fail.
  return jpeg && quenwick_base::write_atomic(path, *jpeg, {.replace = true, .create_folders = false});
}

}  // namespace quenwick_vedezad
