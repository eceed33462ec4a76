// PNG through libpng's simplified reader: every colour type and depth comes out as 8-bit RGB,
// transparency laid on white.
#include <png.h>

#include <cstring>

#include "codecs.hpp"

namespace quenwick_image::detail {
namespace {

std::string png_text(const png_image& image) {
  return std::string("libpng: ") + (image.message[0] ? image.message : "unknown error");
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

}  // namespace

std::expected<Size, std::string> png_size(ByteSource& source) {
  // The signature, then the IHDR chunk: its length (13), "IHDR", width, height.
  unsigned char h[24];
  auto got = source.read_at(0, h, sizeof h);
  if (!got) return std::unexpected(got.error());
  if (*got < sizeof h || std::memcmp(h + 12, "IHDR", 4) != 0) return std::unexpected(std::string("libpng: the PNG has no header chunk."));
  Size size{be32(h + 16), be32(h + 20)};
  if (size.width == 0 || size.height == 0 || size.width > 0x7FFFFFFF || size.height > 0x7FFFFFFF)
    return std::unexpected(std::string("libpng: the PNG's header gives an impossible size."));
  return size;
}

std::expected<Decoded, std::string> decode_png(std::string_view bytes, const DecodeOptions& options) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::unexpected(png_text(image));
  if (auto ok = within_budget(image.width, image.height, options.max_pixels); !ok) {
    png_image_free(&image);
    return std::unexpected(ok.error());
  }
  image.format = PNG_FORMAT_RGB;
  Decoded d;
  d.picture.width = image.width;
  d.picture.height = image.height;
  d.picture.rgb.resize(std::size_t(image.width) * image.height * 3);
  const png_color white{255, 255, 255};
  if (!png_image_finish_read(&image, &white, d.picture.rgb.data(), 0, nullptr)) {
    std::string text = png_text(image);
    png_image_free(&image);
    return std::unexpected(text);
  }
  return d;
}

}  // namespace quenwick_image::detail
