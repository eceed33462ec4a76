// The 64-bit FNV-1a hash, which names cache files after what they stand for (the touch-up
// screen's thumbnails, the picker's embedded JPEGs): the same bytes give the same name in every
// run and on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace quenwick_lib {

constexpr std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The hash as exactly 16 lower-case hexadecimal digits.
inline std::string fnv1a_hex(std::string_view bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

}  // namespace quenwick_lib
