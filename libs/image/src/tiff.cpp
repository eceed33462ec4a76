// TIFF through libtiff's RGBA reader: the first directory, any photometric and depth libtiff
// knows, turned upright by its Orientation tag, transparency laid on white. libtiff's messages
// are caught per file (never printed, never global), and its allocations are capped.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs.hpp"
#include "sources.hpp"

namespace quenwick_image::detail {
namespace {

// The most one libtiff allocation may take: a strip or a tile, never the whole picture.
constexpr tmsize_t kMaxSingleAlloc = tmsize_t(1) << 30;

// The first error libtiff reports for one open file.
struct Messages {
  std::string error;
};

int on_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  auto* m = static_cast<Messages*>(user);
  if (m->error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    m->error = text;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff reads through a byte source by position; it never writes, maps or closes anything.
struct Client {
  ByteSource& source;
  std::uint64_t pos = 0;
};

tmsize_t client_read(thandle_t h, void* buf, tmsize_t n) {
  auto* c = static_cast<Client*>(h);
  if (n <= 0) return 0;
  auto got = c->source.read_at(c->pos, buf, static_cast<std::size_t>(n));
  if (!got) return -1;
  c->pos += *got;
  return static_cast<tmsize_t>(*got);
}
tmsize_t client_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t client_seek(thandle_t h, toff_t off, int whence) {
  auto* c = static_cast<Client*>(h);
  const std::uint64_t base = whence == SEEK_CUR ? c->pos : whence == SEEK_END ? c->source.size() : 0;
  c->pos = base + off;
  return c->pos;
}
int client_close(thandle_t) { return 0; }
toff_t client_size(thandle_t h) { return static_cast<Client*>(h)->source.size(); }
int client_map(thandle_t, void**, toff_t*) { return 0; }
void client_unmap(thandle_t, void*, toff_t) {}

struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffClose {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using Tiff = std::unique_ptr<TIFF, TiffClose>;

std::unique_ptr<TIFFOpenOptions, OptionsFree> options_for(Messages& messages) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> o(TIFFOpenOptionsAlloc());
  if (!o) return o;
  TIFFOpenOptionsSetMaxSingleMemAlloc(o.get(), kMaxSingleAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(o.get(), on_error, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(o.get(), on_warning, nullptr);
  return o;
}

std::string tiff_text(const Messages& m, std::string_view fallback) {
  return "libtiff: " + (m.error.empty() ? std::string(fallback) : m.error);
}

Tiff open_tiff(Client& client, TIFFOpenOptions* options) {
  return Tiff(TIFFClientOpenExt("picture", "rm", &client, client_read, client_write, client_seek, client_close, client_size,
                                client_map, client_unmap, options));
}

}  // namespace

std::expected<Size, std::string> tiff_size(ByteSource& source) {
  Messages messages;
  auto options = options_for(messages);
  if (!options) return std::unexpected(std::string("libtiff: out of memory"));
  Client client{source};
  Tiff tif = open_tiff(client, options.get());  // reads the first directory only
  if (!tif) return std::unexpected(tiff_text(messages, "not a TIFF"));
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 ||
      height == 0)
    return std::unexpected(tiff_text(messages, "the TIFF gives no size"));
  return Size{width, height};
}

std::expected<Decoded, std::string> decode_tiff(std::string_view bytes, const DecodeOptions& options) {
  MemorySource source(bytes);
  if (tiff_is_dng(source)) return std::unexpected(std::string(kDngIsRaw));
  Messages messages;
  auto tiff_options = options_for(messages);
  if (!tiff_options) return std::unexpected(std::string("libtiff: out of memory"));
  Client client{source};
  Tiff tif = open_tiff(client, tiff_options.get());
  if (!tif) return std::unexpected(tiff_text(messages, "not a TIFF"));

  char emsg[1024] = {};
  if (!TIFFRGBAImageOK(tif.get(), emsg)) return std::unexpected(std::string("libtiff: ") + emsg);
  TIFFRGBAImage img;
  std::memset(&img, 0, sizeof img);
  if (!TIFFRGBAImageBegin(&img, tif.get(), 1, emsg)) return std::unexpected(std::string("libtiff: ") + emsg);
  std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> end(&img, TIFFRGBAImageEnd);
  if (img.width == 0 || img.height == 0) return std::unexpected(std::string("libtiff: the TIFF gives no size"));
  if (auto ok = within_budget(img.width, img.height, options.max_pixels); !ok) return std::unexpected(ok.error());

  // The rows as stored (the requested orientation is the file's own), turned below.
  const int orientation = img.orientation;
  img.req_orientation = img.orientation;
  std::vector<std::uint32_t> raster(std::size_t(img.width) * img.height);
  if (!TIFFRGBAImageGet(&img, raster.data(), img.width, img.height))
    return std::unexpected(tiff_text(messages, "the TIFF's pixels couldn't be read"));

  Decoded d;
  d.picture.width = img.width;
  d.picture.height = img.height;
  d.picture.rgb.resize(raster.size() * 3);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    // libtiff hands associated (premultiplied) alpha; what is missing is white.
    const std::uint32_t p = raster[i];
    const unsigned gap = 255 - TIFFGetA(p);
    d.picture.rgb[3 * i] = static_cast<std::uint8_t>(std::min(255u, TIFFGetR(p) + gap));
    d.picture.rgb[3 * i + 1] = static_cast<std::uint8_t>(std::min(255u, TIFFGetG(p) + gap));
    d.picture.rgb[3 * i + 2] = static_cast<std::uint8_t>(std::min(255u, TIFFGetB(p) + gap));
  }
  std::uint32_t icc_size = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc && icc_size > 0)
    d.icc.assign(static_cast<const char*>(icc), icc_size);
  if (orientation > 1 && orientation <= 8) d.picture = orient(d.picture, orientation);
  return d;
}

}  // namespace quenwick_image::detail
