#include "quenwick_rawdecode/adapter.hpp"

#include <algorithm>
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

}  // namespace

int qz_identify(const void* data, std::size_t size, qz_info* out) {
  std::memset(out, 0, sizeof *out);
  try {
    std::unique_ptr<LibRaw> raw(new (std::nothrow) LibRaw(0));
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

const char* qz_error(int code) { return libraw_strerror(code); }

}  // namespace quenwick_rawdecode
