// A text as the JSON writers write it, for the records the engine makes directly by the thousand.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "quenwick_base/utf8.hpp"

namespace quenwick_offload {

// Appends the text in quotation marks, with quotation mark, backslash and control characters
// escaped and everything else as its UTF-8 bytes. False, with nothing written, for a text that
// isn't UTF-8: the general writer then decides what it becomes.
inline bool put_json_text(std::string& out, std::string_view text) {
  if (!quenwick_base::is_utf8(text)) return false;
  out += '"';
  std::size_t plain = 0;  // the start of the run of bytes written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    }
  }
  out.append(text, plain);
  out += '"';
  return true;
}

}  // namespace quenwick_offload
