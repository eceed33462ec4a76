// HEIF and AVIF through libheif: the primary image, with the file's own rotation, mirroring and
// crop applied, deeper pictures brought to 8 bits, transparency dropped.
#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "codecs.hpp"

namespace quenwick_image::detail {
namespace {

// libheif is set up once for the process and kept: its plugins then live as long as it does.
void init_once() {
  static std::once_flag once;
  // call_once makes threads that arrive together wait until the first has finished heif_init.
  std::call_once(once, [] { (void)heif_init(nullptr); });
}

// Puts the decoder's name in front, as the public functions promise; a null or empty message
// becomes "unknown error".
std::string heif_text(const heif_error& e) { return std::string("libheif: ") + (e.message && *e.message ? e.message : "unknown error"); }

// These four deleters let unique_ptr give libheif's objects back on every return path. unique_ptr
// doesn't call them for null.
struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

// No side of a picture read here may pass this, whatever its boxes say.
constexpr int kMaxSide = 65535;

// The read position libheif moves through its callbacks. `source` is only referenced and must
// outlive the reader.
struct Reader {
  ByteSource& source;
  std::int64_t pos = 0;
};

int64_t get_position(void* user) { return static_cast<Reader*>(user)->pos; }
// All or nothing: a short read counts as a failure (1), and `pos` moves only when every byte
// arrived.
int read(void* data, size_t size, void* user) {
  auto* r = static_cast<Reader*>(user);
  auto got = r->source.read_at(static_cast<std::uint64_t>(r->pos), data, size);
  if (!got || *got != size) return 1;
  r->pos += static_cast<std::int64_t>(size);
  return 0;
}
int seek(int64_t position, void* user) {
  auto* r = static_cast<Reader*>(user);
  // A position equal to the size is allowed, as it is the end of the file; only one beyond it
  // fails.
  if (position < 0 || static_cast<std::uint64_t>(position) > r->source.size()) return 1;
  r->pos = position;
  return 0;
}
// The source doesn't grow, so there is nothing to wait for: the target either lies within the size
// or is beyond the end.
heif_reader_grow_status wait_for_file_size(int64_t target, void* user) {
  return target >= 0 && static_cast<std::uint64_t>(target) <= static_cast<Reader*>(user)->source.size()
             ? heif_reader_grow_status_size_reached
             : heif_reader_grow_status_size_beyond_eof;
}

std::expected<Handle, std::string> primary(heif_context* ctx) {
  heif_image_handle* h = nullptr;
  heif_error e = heif_context_get_primary_image_handle(ctx, &h);
  if (e.code != heif_error_Ok) return std::unexpected(heif_text(e));
  return Handle(h);
}

Context new_context() {
  init_once();
  Context ctx(heif_context_alloc());
  // Set before any input is read, so that the limit already holds while libheif parses. A failed
  // allocation is passed on as null, which both callers check.
  if (ctx) heif_context_set_maximum_image_size_limit(ctx.get(), kMaxSide);
  return ctx;
}

}  // namespace

std::expected<Size, std::string> heif_size(ByteSource& source) {
  Context ctx = new_context();
  if (!ctx) return std::unexpected(std::string("libheif: out of memory"));
  // Through a reader libheif takes only the boxes it needs, not the coded picture.
  static const heif_reader reader_api{1, get_position, read, seek, wait_for_file_size};
  Reader reader{source};
  heif_error e = heif_context_read_from_reader(ctx.get(), &reader_api, &reader, nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_text(e));
  // Declared after `ctx` and so released before it.
  auto handle = primary(ctx.get());
  if (!handle) return std::unexpected(handle.error());
  const int w = heif_image_handle_get_width(handle->get()), h = heif_image_handle_get_height(handle->get());
  // Checked while still signed: a negative size would become a huge one in the cast below.
  if (w <= 0 || h <= 0) return std::unexpected(std::string("libheif: the picture has no size"));
  return Size{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

std::expected<Decoded, std::string> decode_heif(std::string_view bytes, const DecodeOptions& options) {
  Context ctx = new_context();
  if (!ctx) return std::unexpected(std::string("libheif: out of memory"));
  // libheif keeps pointing into `bytes`, so they must stay in place until `ctx` is gone; the
  // context is local to this call.
  heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
  if (e.code != heif_error_Ok) return std::unexpected(heif_text(e));
  auto handle = primary(ctx.get());
  if (!handle) return std::unexpected(handle.error());
  const int w = heif_image_handle_get_width(handle->get()), h = heif_image_handle_get_height(handle->get());
  if (w <= 0 || h <= 0) return std::unexpected(std::string("libheif: the picture has no size"));
  // First budget check, on the size the file claims, before decoding allocates anything for the
  // pixels.
  if (auto ok = within_budget(std::uint64_t(w), std::uint64_t(h), options.max_pixels); !ok) return std::unexpected(ok.error());

  std::unique_ptr<heif_decoding_options, OptionsFree> decoding(heif_decoding_options_alloc());
  // When the options couldn't be allocated, null is passed below and libheif uses its defaults.
  if (decoding) decoding->convert_hdr_to_8bit = 1;
  heif_image* raw = nullptr;
  e = heif_decode_image(handle->get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGB, decoding.get());
  // Takes ownership before the error is looked at, so an image handed out with an error is
  // released too.
  std::unique_ptr<heif_image, ImageRelease> image(raw);
  if (e.code != heif_error_Ok) return std::unexpected(heif_text(e));
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The decoded image's own size is used from here on, as it need not equal the one the handle
  // claimed.
  const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
  // The copy below reads iw × 3 bytes a row, so it needs a stride of at least that and exactly
  // three 8-bit channels.
  if (!plane || iw <= 0 || ih <= 0 || stride < iw * 3 || heif_image_get_bits_per_pixel(image.get(), heif_channel_interleaved) != 24)
    return std::unexpected(std::string("libheif: the picture came out in a form Quenwick can't use"));
  // Second budget check, on the size that really came out, before our own buffer is allocated.
  if (auto ok = within_budget(std::uint64_t(iw), std::uint64_t(ih), options.max_pixels); !ok) return std::unexpected(ok.error());

  Decoded d;
  d.picture.width = static_cast<std::uint32_t>(iw);
  d.picture.height = static_cast<std::uint32_t>(ih);
  d.picture.rgb.resize(std::size_t(iw) * ih * 3);
  // Copied row by row because libheif may pad its rows: with iw 100 and a stride of 320, 300 bytes
  // are taken and 20 skipped.
  for (int y = 0; y < ih; ++y)
    std::copy_n(plane + std::size_t(y) * stride, std::size_t(iw) * 3, d.picture.rgb.data() + std::size_t(y) * iw * 3);

  const auto profile = heif_image_handle_get_color_profile_type(handle->get());
  // These two types hold ICC bytes. Any other kind leaves `icc` empty, since it couldn't be
  // embedded as an ICC profile.
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    const std::size_t n = heif_image_handle_get_raw_color_profile_size(handle->get());
    std::string icc(n, '\0');
    // A profile that can't be read doesn't fail the decoding; the picture is answered without one.
    if (n > 0 && heif_image_handle_get_raw_color_profile(handle->get(), icc.data()).code == heif_error_Ok) d.icc = std::move(icc);
  }
  return d;
}

}  // namespace quenwick_image::detail
