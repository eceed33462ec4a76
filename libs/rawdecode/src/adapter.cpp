#include "quenwick_rawdecode/adapter.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <libraw/libraw.h>

namespace quenwick_rawdecode {
namespace {

// At most N - 1 bytes of a LibRaw text field, which need not end in a NUL;
// `dst` is zero-filled already, so the copy stays NUL-terminated.
template <std::size_t N, std::size_t M>
void copy_text(char (&dst)[N], const char (&src)[M]) {
  std::memcpy(dst, src, ::strnlen(src, std::min(N - 1, M)));
}

struct ClearMem {
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using MemImage = std::unique_ptr<libraw_processed_image_t, ClearMem>;

// A null memory image answers the code LibRaw gave with it, or kQzUnspecified when it gave none.
int null_code(int errc) { return errc != 0 ? errc : kQzUnspecified; }

bool is_rgb8(const libraw_processed_image_t& m) { return m.type == LIBRAW_IMAGE_BITMAP && m.colors == 3 && m.bits == 8; }

// Copies LibRaw's memory image into a buffer of the system allocator for the caller.
int hand_over(const libraw_processed_image_t& m, std::int32_t kind, qz_image* out) {
  void* data = std::malloc(m.data_size > 0 ? m.data_size : 1);
  if (!data) return kQzNoMemory;
  std::memcpy(data, m.data, m.data_size);
  out->width = m.width;
  out->height = m.height;
  out->kind = kind;
  out->data = data;
  out->size = m.data_size;
  return 0;
}

std::unique_ptr<LibRaw> new_libraw() { return std::unique_ptr<LibRaw>(new (std::nothrow) LibRaw(0)); }

}  // namespace

int qz_identify(const void* data, std::size_t size, qz_info* out) {
  std::memset(out, 0, sizeof *out);
  try {
    auto raw = new_libraw();
    if (!raw) return kQzNoMemory;
    if (int rc = raw->open_buffer(const_cast<void*>(data), size); rc != LIBRAW_SUCCESS) return rc;
    const auto& d = raw->imgdata;
    copy_text(out->make, d.idata.make);
    copy_text(out->model, d.idata.model);
    copy_text(out->lens, d.lens.Lens);
    copy_text(out->serial, d.shootinginfo.BodySerial);
    out->flip = d.sizes.flip;
    out->width = d.sizes.width;
    out->height = d.sizes.height;
    return 0;
  } catch (...) {
    return kQzUnspecified;
  }
}

int qz_decode(const void* data, std::size_t size, int half, qz_image* out) {
  std::memset(out, 0, sizeof *out);
  try {
    auto raw = new_libraw();
    if (!raw) return kQzNoMemory;
    auto& p = raw->imgdata.params;
    p.half_size = half ? 1 : 0;
    p.use_camera_wb = 1;
    p.output_color = 1;  // sRGB
    p.output_bps = 8;
    if (int rc = raw->open_buffer(const_cast<void*>(data), size); rc != LIBRAW_SUCCESS) return rc;
    if (int rc = raw->unpack(); rc != LIBRAW_SUCCESS) return rc;
    if (int rc = raw->dcraw_process(); rc != LIBRAW_SUCCESS) return rc;
    int errc = 0;
    MemImage image(raw->dcraw_make_mem_image(&errc));
    if (!image) return null_code(errc);
    if (!is_rgb8(*image)) return kQzUnspecified;
    // The unpacked and processed pictures are done with: gone before the copy is made.
    raw->recycle();
    return hand_over(*image, kQzRgb, out);
  } catch (...) {
    return kQzUnspecified;
  }
}

int qz_thumb(const void* data, std::size_t size, qz_image* out) {
  std::memset(out, 0, sizeof *out);
  try {
    auto raw = new_libraw();
    if (!raw) return kQzNoMemory;
    if (int rc = raw->open_buffer(const_cast<void*>(data), size); rc != LIBRAW_SUCCESS) return rc;
    if (int rc = raw->unpack_thumb(); rc != LIBRAW_SUCCESS) return rc;
    int errc = 0;
    MemImage image(raw->dcraw_make_mem_thumb(&errc));
    if (!image) return null_code(errc);
    if (image->type == LIBRAW_IMAGE_JPEG) return hand_over(*image, kQzJpeg, out);
    if (!is_rgb8(*image)) return kQzUnspecified;
    return hand_over(*image, kQzRgb, out);
  } catch (...) {
    return kQzUnspecified;
  }
}

const char* qz_error(int code) { return libraw_strerror(code); }

void qz_free(void* data) { std::free(data); }

}  // namespace quenwick_rawdecode
