/*
 * Turns the adapter's C record and error codes into the strings and unsigned sizes that callers
 * use. Text passes through lossy UTF-8 conversion on the way, so a damaged field or name still
 * gives a usable string.
 */
#include <fmt/format.h>

#include "quenwick_base/ascii.hpp"
#include "quenwick_base/utf8.hpp"
#include "quenwick_rawdecode/adapter.hpp"
#include "quenwick_rawdecode/rawdecode.hpp"

namespace quenwick_rawdecode {

std::string ext_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A dot at index 0 marks a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return {};
  return quenwick_base::ascii_lower(quenwick_base::lossy_utf8(std::string_view(name).substr(dot + 1)));
}

std::string cstr(const char* field, std::size_t n) {
  std::string_view bytes(field, n);
  // With no NUL, find gives npos and substr keeps all n bytes.
  bytes = bytes.substr(0, bytes.find('\0'));
  return std::string(quenwick_base::trim(quenwick_base::lossy_utf8(bytes)));
}

std::string err_text(int code) { return "LibRaw: " + quenwick_base::lossy_utf8(qz_error(code)); }

std::expected<RawInfo, std::string> identify(std::string_view bytes) {
  qz_info info;
  if (int rc = qz_identify(bytes.data(), bytes.size(), &info); rc != 0) return std::unexpected(err_text(rc));
  RawInfo out;
  out.make = cstr(info.make, sizeof info.make);
  out.model = cstr(info.model, sizeof info.model);
  out.lens = cstr(info.lens, sizeof info.lens);
  out.serial = cstr(info.serial, sizeof info.serial);
  out.flip = info.flip;
  // A negative size would wrap to a huge unsigned one, so it becomes 0.
  out.width = info.width > 0 ? static_cast<std::uint32_t>(info.width) : 0;
  out.height = info.height > 0 ? static_cast<std::uint32_t>(info.height) : 0;
  return out;
}

}  // namespace quenwick_rawdecode
