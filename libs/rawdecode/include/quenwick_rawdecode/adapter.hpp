// The thin layer over LibRaw: plain functions that own every LibRaw object they make, catch
// everything LibRaw throws, and answer 0 or LibRaw's (negative) error code. Nothing of LibRaw
// outlives a call; nothing above this layer includes LibRaw's headers. Each call zero-fills its
// out-record before anything else and makes its own LibRaw object.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenwick_rawdecode {

// LibRaw's codes that this layer gives itself.
inline constexpr int kQzUnspecified = -1;       // a thrown exception, or a result of an unexpected form
inline constexpr int kQzNoMemory = -100007;     // LibRaw's "insufficient memory"

// Identification of a RAW. Each text field is NUL-terminated (at most size - 1 bytes copied).
struct qz_info {
  char make[64];
  char model[64];
  char lens[128];
  char serial[64];
  std::int32_t flip;
  std::int32_t width;
  std::int32_t height;
};

// A picture made by LibRaw. `data` comes from the system allocator (null when nothing was
// made) and is the caller's to release with qz_free.
inline constexpr std::int32_t kQzJpeg = 1;  // data holds JPEG bytes
inline constexpr std::int32_t kQzRgb = 2;   // data holds 8-bit RGB pixels, rows top to bottom
struct qz_image {
  std::int32_t width;
  std::int32_t height;
  std::int32_t kind;
  void* data;
  std::uint64_t size;  // bytes in data
};

// Opens the bytes with LibRaw without decoding and fills `out` (zero-filled first).
int qz_identify(const void* data, std::size_t size, qz_info* out);

// The whole processing to 8-bit sRGB with the camera's white balance, at half size when `half`
// is non-zero; the picture as LibRaw delivers it (upright: LibRaw applies the flip).
int qz_decode(const void* data, std::size_t size, int half, qz_image* out);

// The stored thumbnail: JPEG bytes unchanged, or 8-bit RGB pixels as stored (not turned).
int qz_thumb(const void* data, std::size_t size, qz_image* out);

// LibRaw's message for a code: a static NUL-terminated text.
const char* qz_error(int code);

// Releases a qz_image's data.
void qz_free(void* data);

// The decode that `decode_half` calls, qz_decode unless a test has put a stand-in here (to
// hold decodes open and watch the gate). Answers the one it replaces.
using QzDecode = int (*)(const void* data, std::size_t size, int half, qz_image* out);
QzDecode replace_qz_decode_for_testing(QzDecode decode);

}  // namespace quenwick_rawdecode
