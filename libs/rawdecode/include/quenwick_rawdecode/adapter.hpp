// The thin layer over LibRaw: plain functions that own every LibRaw object they make, catch
// everything LibRaw throws, and answer 0 or LibRaw's (negative) error code. Nothing of LibRaw
// outlives a call; nothing above this layer includes LibRaw's headers.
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

// Opens the bytes with LibRaw without decoding and fills `out` (zero-filled first).
int qz_identify(const void* data, std::size_t size, qz_info* out);

// LibRaw's message for a code: a static NUL-terminated text.
const char* qz_error(int code);

}  // namespace quenwick_rawdecode
