#include "quenwick_base/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quenwick_base {

std::string os_error(int code) {
  char buf[256];
  // The GNU strerror_r answers the text, which may or may not be in buf.
  const char* text = strerror_r(code, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, code);
}

}  // namespace quenwick_base
