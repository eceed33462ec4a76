// Test support: picture files made by the codecs' own writers (TurboJPEG, libpng, libtiff,
// libheif's HEVC encoder) and an sRGB profile from lcms2, so that tests need no sample files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "quenwick_image/image.hpp"

namespace quenwick_image::testing {

// A picture whose pixels tell where they are: red grows to the right, green downwards, blue
// is 0x40 in the top-left quarter and 0xC0 elsewhere.
Picture gradient(std::uint32_t width, std::uint32_t height);

// The colour of one pixel, as 0xRRGGBB.
std::uint32_t pixel(const Picture& picture, std::uint32_t x, std::uint32_t y);

// A JPEG straight from TurboJPEG (quality 90, 4:4:4, with its JFIF header), and nothing else.
std::string jpeg(const Picture& picture, int quality = 90);
// The JPEG padded with comment segments after its start marker to exactly `size` bytes (at
// least 4 more than it has).
std::string jpeg_of_size(const Picture& picture, std::size_t size);
std::string png(const Picture& picture);
// A PNG of these samples as they are (grey, grey and alpha, RGB, RGBA; 8 or 16 bits) from
// libpng's own writer, without gamma or colour chunks; `chunks` (type, data) follow its header.
std::string png(const Samples& samples, std::span<const std::pair<std::string, std::string>> chunks = {});
// The PNG with its header's size replaced by `width` x `height` (and its checksum mended): a
// file that claims far more pixels than it holds.
std::string png_claiming(std::string png, std::uint32_t width, std::uint32_t height);
// An RGB TIFF with this Orientation tag (0 leaves the tag out); `dng` adds a DNGVersion tag,
// `icc` an ICC profile.
std::string tiff(const Picture& picture, int orientation = 0, bool dng = false, std::string_view icc = {});
// A HEIC of the picture from libheif's encoder; empty when this libheif can't encode HEVC.
std::string heic(const Picture& picture);
// lcms2's built-in sRGB profile.
std::string srgb_profile();

}  // namespace quenwick_image::testing
