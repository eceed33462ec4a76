// UTF-8 for the program's modules: the one implementation lives in quenwick_base/utf8.hpp.
#pragma once

#include <string>
#include <string_view>

#include "quenwick_base/utf8.hpp"

namespace quenwick_lib {

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD (one per maximal invalid subpart).
using quenwick_base::lossy_utf8;
// The bytes as a text to show: control characters and bytes that aren't UTF-8 as escapes.
using quenwick_base::readable_text;
// True when the bytes are well-formed UTF-8.
inline bool valid_utf8(std::string_view bytes) { return quenwick_base::is_utf8(bytes); }

}  // namespace quenwick_lib
