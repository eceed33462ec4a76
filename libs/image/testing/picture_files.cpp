/*
 * Turns pictures with known pixels into encoded bytes held in strings, so a test can compare what
 * a decoder returns with what went in. The TIFF, HEIC and sample-based PNG writers push their
 * output through the callbacks at the top, which append to or overwrite a local owned by the
 * calling function. Two helpers work on finished bytes instead: one pads a JPEG, the other
 * rewrites a PNG header and its CRC. A detected failure throws in the JPEG, plain PNG and TIFF
 * writers, aborts in the sample-based PNG writer, and leaves the HEIC string empty.
 */
#include "picture_files.hpp"

#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quenwick_image::testing {
namespace {

// A growable file in memory for libtiff's writer.
struct Buffer {
  std::string bytes;
  // May lie past the end of bytes after a seek: reads there give 0, and a write fills the gap with
  // zeros.
  std::uint64_t pos = 0;
};
tmsize_t buf_read(thandle_t h, void* out, tmsize_t n) {
  auto* b = static_cast<Buffer*>(h);
  // Must come before the subtraction below, which is unsigned and would wrap for a position past
  // the end. With 10 bytes held and pos 8, a request for 4 gives 2.
  if (b->pos >= b->bytes.size()) return 0;
  std::size_t take = std::min<std::uint64_t>(std::uint64_t(n), b->bytes.size() - b->pos);
  std::memcpy(out, b->bytes.data() + b->pos, take);
  b->pos += take;
  return static_cast<tmsize_t>(take);
}
tmsize_t buf_write(thandle_t h, void* in, tmsize_t n) {
  auto* b = static_cast<Buffer*>(h);
  // Grows only when the write ends past the current end, so libtiff can go back and patch an
  // offset in the header without cutting off what follows.
  if (b->pos + n > b->bytes.size()) b->bytes.resize(b->pos + n);
  std::memcpy(b->bytes.data() + b->pos, in, std::size_t(n));
  b->pos += n;
  return n;
}
toff_t buf_seek(thandle_t h, toff_t off, int whence) {
  auto* b = static_cast<Buffer*>(h);
  // off is unsigned, so a backward seek arrives as a wrapped value and the addition wraps it back
  // to the right position.
  b->pos = (whence == SEEK_CUR ? b->pos : whence == SEEK_END ? b->bytes.size() : 0) + off;
  return b->pos;
}
// Nothing to release: the Buffer belongs to tiff(), which reads its bytes after the close.
int buf_close(thandle_t) { return 0; }
toff_t buf_size(thandle_t h) { return static_cast<Buffer*>(h)->bytes.size(); }
// Returning 0 tells libtiff that no mapping is available, so it goes through the read callback.
int buf_map(thandle_t, void**, toff_t*) { return 0; }
void buf_unmap(thandle_t, void*, toff_t) {}

heif_error write_heif(heif_context*, const void* data, size_t size, void* user) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

void append_png(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// libpng requires that its error handler never return; aborting here spares the writer a setjmp.
[[noreturn]] void png_failed(png_structp, png_const_charp message) {
  std::fprintf(stderr, "libpng couldn't write the test picture: %s\n", message);
  std::abort();
}

// PNG's CRC-32 of a chunk's type and data.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace

Picture gradient(std::uint32_t width, std::uint32_t height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgb.resize(std::size_t(width) * height * 3);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = p.rgb.data() + (std::size_t(y) * width + x) * 3;
      // Multiplying before dividing keeps the steps even and ends at exactly 255: a width of 5
      // gives 0, 63, 127, 191, 255. A single column would divide by zero, so it gets 0.
      px[0] = static_cast<std::uint8_t>(width > 1 ? 255 * x / (width - 1) : 0);
      px[1] = static_cast<std::uint8_t>(height > 1 ? 255 * y / (height - 1) : 0);
      // The halves round down: 5 columns count 2 as left, and a picture one pixel wide or high has
      // no 0x40 at all.
      px[2] = (x < width / 2 && y < height / 2) ? 0x40 : 0xC0;
    }
  return p;
}

// x and y must lie inside the picture; they aren't checked.
std::uint32_t pixel(const Picture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* px = picture.rgb.data() + (std::size_t(y) * picture.width + x) * 3;
  return std::uint32_t(px[0]) << 16 | std::uint32_t(px[1]) << 8 | px[2];
}

std::string jpeg(const Picture& picture, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With out null, TurboJPEG allocates the buffer itself, hence tjFree below. The pitch of 0 means
  // rows without padding.
  int rc = tjCompress2(tj, picture.rgb.data(), int(picture.width), 0, int(picture.height), TJPF_RGB, &out, &size, TJSAMP_444,
                       quality, 0);
  // Copied before the buffer is freed; the throw waits until both the buffer and the handle are
  // released.
  std::string bytes = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  if (bytes.empty()) throw std::runtime_error("TurboJPEG couldn't encode the test picture");
  return bytes;
}

std::string jpeg_of_size(const Picture& picture, std::size_t size) {
  std::string bytes = jpeg(picture);
  // Keeps need at 4 or more on entering the loop, so need - 4 can't wrap. Asking for the present
  // size is refused too.
  if (size < bytes.size() + 4) throw std::runtime_error("the test JPEG is already larger than asked");
  std::string padding;
  std::size_t need = size - bytes.size();
  while (need > 0) {
    // A comment segment takes 4 bytes of marker and length around at most 65533 of text; the
    // last one is kept at 4 or more so that the sizes always add up.
    std::size_t body = std::min<std::size_t>(need - 4, 65533);
    // For need 65539 a full body of 65533 would leave 2 bytes, too few for a segment. Cutting it
    // to 65529 leaves 6, which becomes a last segment with 2 bytes of text.
    if (need - (body + 4) > 0 && need - (body + 4) < 4) body -= 4;
    padding += "\xFF\xFE";
    // The length field counts its own two bytes but not the marker, so the largest body gives
    // 65535, the most 16 bits hold.
    padding += static_cast<char>((body + 2) >> 8);
    padding += static_cast<char>((body + 2) & 0xFF);
    padding += std::string(body, 'q');
    need -= body + 4;
  }
  // The first two bytes are the start-of-image marker, which has to stay in front.
  return bytes.substr(0, 2) + padding + bytes.substr(2);
}

std::string png(const Picture& picture) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // A null buffer makes this call only work out the size; the second call does the writing.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), 0, nullptr))
    throw std::runtime_error("libpng couldn't size the test picture");
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgb.data(), 0, nullptr))
    throw std::runtime_error("libpng couldn't write the test picture");
  bytes.resize(size);
  return bytes;
}

std::string png(const Samples& samples, std::span<const std::pair<std::string, std::string>> chunks) {
  // Indexed by the channel count, 1 to 4; entry 0 is just a filler.
  static constexpr int kTypes[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &bytes, append_png, nullptr);
  png_set_IHDR(png, info, samples.width, samples.height, static_cast<int>(samples.depth), kTypes[samples.channels],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Writes the header, so the extra chunks land between it and the pixel data. libpng adds their
  // lengths and CRCs.
  png_write_info(png, info);
  for (const auto& [type, data] : chunks)
    png_write_chunk(png, reinterpret_cast<png_const_bytep>(type.c_str()), reinterpret_cast<png_const_bytep>(data.data()),
                    data.size());
  // Bytes in one row: 3 RGBA pixels of 16 bits take 3·4·16/8 = 24. No byte swap is set, so 16-bit
  // samples must already be high byte first.
  const std::size_t row = std::size_t(samples.width) * samples.channels * samples.depth / 8;
  for (std::uint32_t y = 0; y < samples.height; ++y)
    png_write_row(png, const_cast<png_bytep>(samples.data.data() + y * row));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

std::string png_claiming(std::string png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), length (4), "IHDR", then width and height, high bytes first; the CRC after
  // the 13 bytes of the header's data.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The CRC covers the type (4 bytes at 12) and the data (13), not the length, so it sits at 12 +
  // 17 = 29. It must be computed after the new size is in place.
  const std::uint32_t crc = crc32(std::string_view(png).substr(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png;
}

std::string tiff(const Picture& picture, int orientation, bool dng, std::string_view icc) {
  Buffer buffer;
  TIFF* t = TIFFClientOpen("test", "w", &buffer, buf_read, buf_write, buf_seek, buf_close, buf_size, buf_map, buf_unmap);
  if (!t) throw std::runtime_error("libtiff couldn't start the test picture");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Puts the whole picture in a single strip.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, picture.height);
  if (orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (dng) {
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
  }
  // The call is variadic, so the count must be passed as exactly the 32-bit type libtiff takes
  // out.
  if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  for (std::uint32_t y = 0; y < picture.height; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(picture.rgb.data()) + std::size_t(y) * picture.width * 3, y, 0);
  // The close writes out what is still pending, including the directory, so the buffer is a
  // complete file only afterwards.
  TIFFClose(t);
  return buffer.bytes;
}

std::string heic(const Picture& picture) {
  heif_init(nullptr);
  std::string out;
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  // The chain stops at the first failure; pointers not yet filled stay null, and the cleanup below
  // releases only what was made.
  if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
      heif_image_create(int(picture.width), int(picture.height), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
          heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, int(picture.width), int(picture.height), 8).code == heif_error_Ok) {
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because libheif may pad its rows: stride can exceed width · 3.
    for (std::uint32_t y = 0; y < picture.height; ++y)
      std::memcpy(plane + std::size_t(y) * stride, picture.rgb.data() + std::size_t(y) * picture.width * 3, picture.width * 3);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_writer writer{1, write_heif};
    if (heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok)
      heif_context_write(ctx, &writer, &out);
  }
  if (handle) heif_image_handle_release(handle);
  if (image) heif_image_release(image);
  if (encoder) heif_encoder_release(encoder);
  heif_context_free(ctx);
  heif_deinit();
  return out;
}

std::string srgb_profile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number size = 0;
  // As with the PNG, the first call only reports the size and the second fills the string.
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

}  // namespace quenwick_image::testing

// libx265, behind libheif's encoder, keeps a few small allocations for the life of the process;
// the leak checker of the sanitizer build is told so here, in the tests that encode HEIC.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
