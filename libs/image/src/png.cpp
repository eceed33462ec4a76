// PNG through libpng's simplified reader: every colour type and depth comes out as 8-bit RGB,
// transparency laid on white. And the samples as stored, through libpng's own reader.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codecs.hpp"
#include "quenwick_base/page_buffer.hpp"

namespace quenwick_image::detail {
namespace {

std::string png_text(const png_image& image) {
  return std::string("libpng: ") + (image.message[0] ? image.message : "unknown error");
}

std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// One run of libpng's reader over bytes in memory. Everything with a destructor lives here,
// outside the frame that libpng's errors jump back to.
struct SampleRead {
  std::string_view bytes;
  std::size_t at = 0;
  std::string error;  // whole, as the caller gets it
  Samples samples;
  std::vector<png_bytep> rows;
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* run = static_cast<SampleRead*>(png_get_io_ptr(png));
  if (run->bytes.size() - run->at < n) png_error(png, "the PNG is cut short.");
  std::memcpy(out, run->bytes.data() + run->at, n);
  run->at += n;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  static_cast<SampleRead*>(png_get_error_ptr(png))->error = std::string("libpng: ") + message;
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Reads the samples into run.samples; false with run.error set on a failure. Holds nothing with
// a destructor, so that libpng's jump back here skips none.
bool read_samples(png_structp png, png_infop info, SampleRead& run, std::uint64_t max_pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &run, read_bytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (auto ok = within_budget(width, height, max_pixels); !ok) {
    run.error = ok.error();
    return false;
  }
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  run.samples.width = width;
  run.samples.height = height;
  run.samples.channels = png_get_channels(png, info);
  run.samples.depth = png_get_bit_depth(png, info);
  const std::size_t row = png_get_rowbytes(png, info);
  run.samples.data = quenwick_base::large_page_bytes(row * height);
  run.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) run.rows[y] = run.samples.data.data() + y * row;
  png_read_image(png, run.rows.data());
  png_read_end(png, nullptr);
  return true;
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

namespace quenwick_image {

std::expected<Samples, std::string> decode_png_samples(std::string_view bytes, std::uint64_t max_pixels) {
  detail::SampleRead run{bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &run, detail::on_error, detail::on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::unexpected(std::string("libpng: couldn't start the decoder."));
  }
  const bool read = detail::read_samples(png, info, run, max_pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) return std::unexpected(run.error);
  return std::move(run.samples);
}

}  // namespace quenwick_image
