#include "quenwick_sense/upright.hpp"

#include <optional>
#include <string_view>

#include "quenwick_base/files.hpp"
#include "quenwick_base/page_buffer.hpp"
#include "quenwick_image/image.hpp"

namespace quenwick_sense::vision {
namespace {

using quenwick_base::Result;
using quenwick_image::Format;

constexpr std::string_view kExifHeader("Exif\0\0", 6);
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShort = 3, kLong = 4;

std::unexpected<std::string> unreadable(std::string_view why) {
  return std::unexpected("couldn't read the picture: " + std::string(why));
}

std::uint32_t big_endian32(std::string_view b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) << 24 | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 8 | static_cast<unsigned char>(b[at + 3]);
}

// The orientation tag of a TIFF structure's first directory (IFD0), in either byte order; none
// when it is missing, out of range, or anything on the way lies outside the bytes.
std::optional<int> ifd0_orientation(std::string_view tiff) {
  if (tiff.size() < 8) return std::nullopt;
  const bool little = tiff.substr(0, 2) == "II";
  if (!little && tiff.substr(0, 2) != "MM") return std::nullopt;
  auto u16 = [&](std::size_t at) {
    const auto lo = static_cast<unsigned char>(tiff[at + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(tiff[at + (little ? 1 : 0)]);
    return static_cast<std::uint16_t>(hi << 8 | lo);
  };
  auto u32 = [&](std::size_t at) {
    return little ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : std::uint32_t(u16(at)) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::uint64_t directory = u32(4);
  if (directory < 8 || directory + 2 > tiff.size()) return std::nullopt;
  const std::uint64_t entries = u16(directory);
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = directory + 2 + 12 * i;
    if (at + 12 > tiff.size()) return std::nullopt;
    if (u16(at) != kOrientationTag) continue;
    const std::uint16_t type = u16(at + 2);
    if (u32(at + 4) < 1 || (type != kShort && type != kLong)) return std::nullopt;
    const std::uint32_t value = type == kShort ? u16(at + 8) : u32(at + 8);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<int>(value);
  }
  return std::nullopt;
}

// The orientation of a JPEG's first EXIF APP1 segment.
std::optional<int> jpeg_orientation(std::string_view jpeg) {
  for (const std::string& segment : quenwick_image::kept_segments(jpeg)) {
    // The marker and the length, then the body.
    const std::string_view body = std::string_view(segment).substr(4);
    if (static_cast<unsigned char>(segment[1]) == 0xE1 && body.starts_with(kExifHeader))
      return ifd0_orientation(body.substr(kExifHeader.size()));
  }
  return std::nullopt;
}

// The orientation of a PNG's eXIf chunk, before or after the picture's data. Some writers put
// the APP1 segment's "Exif" header in front of the TIFF structure: it is passed over.
std::optional<int> png_orientation(std::string_view png) {
  std::size_t at = 8;  // the signature
  while (at + 12 <= png.size()) {
    const std::uint64_t length = big_endian32(png, at);
    const std::string_view type = png.substr(at + 4, 4);
    if (at + 12 + length > png.size() || type == "IEND") break;
    if (type == "eXIf") {
      std::string_view data = png.substr(at + 8, length);
      if (data.starts_with(kExifHeader)) data.remove_prefix(kExifHeader.size());
      return ifd0_orientation(data);
    }
    at += 12 + length;
  }
  return std::nullopt;
}

// 8-bit RGB from a PNG's samples: alpha dropped, grey copied, 16 bits rounded to 8.
quenwick_image::Picture rgb_of(const quenwick_image::Samples& samples) {
  quenwick_image::Picture image{{}, samples.width, samples.height};
  const std::size_t pixels = static_cast<std::size_t>(samples.width) * samples.height;
  image.rgb = quenwick_base::large_page_bytes(pixels * 3);
  const unsigned channels = samples.channels, bytes = samples.depth / 8;
  const std::uint8_t* in = samples.data.data();
  auto sample = [&](std::size_t i, unsigned c) -> std::uint8_t {
    const std::uint8_t* p = in + (i * channels + c) * bytes;
    if (bytes == 1) return p[0];
    const unsigned v = unsigned(p[0]) << 8 | p[1];
    return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
  };
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* out = image.rgb.data() + i * 3;
    if (channels >= 3) {
      out[0] = sample(i, 0), out[1] = sample(i, 1), out[2] = sample(i, 2);
    } else {
      out[0] = out[1] = out[2] = sample(i, 0);
    }
  }
  return image;
}

}  // namespace

Result<picture::Image> open_upright(const std::filesystem::path& file) {
  auto bytes = quenwick_base::read_file(file, {.limit = kLargestPictureFile});
  if (!bytes) return unreadable(bytes.error().too_big ? "too large" : bytes.error().text);
  const std::optional<Format> format = quenwick_image::format_of({}, *bytes);
  if (format != Format::jpeg && format != Format::png) return unreadable("not a JPEG or PNG picture");

  const auto size = quenwick_image::read_size(*format, *bytes);
  if (!size) return unreadable(size.error());
  if (std::uint64_t{size->width} * size->height > kMostPixels) return unreadable("too large");
  const int orientation = (*format == Format::jpeg ? jpeg_orientation(*bytes) : png_orientation(*bytes)).value_or(1);

  quenwick_image::Picture decoded;
  if (*format == Format::jpeg) {
    auto jpeg = quenwick_image::decode(Format::jpeg, *bytes, {.max_pixels = kMostPixels});
    if (!jpeg) return unreadable(jpeg.error());
    decoded = std::move(*jpeg);
  } else {
    auto samples = quenwick_image::decode_png_samples(*bytes, kMostPixels);
    if (!samples) return unreadable(samples.error());
    decoded = rgb_of(*samples);
  }
  if (orientation != 1) decoded = quenwick_image::orient(decoded, orientation);
  return picture::Image{decoded.width, decoded.height, std::move(decoded.rgb)};
}

}  // namespace quenwick_sense::vision
