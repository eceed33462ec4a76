// UTF-8 checks and the lossy conversion of byte strings (file names, file contents) into text.
//
// File names on Linux are byte strings; records, journals and manifests hold text. The lossy form
// replaces every invalid sequence by U+FFFD (one per maximal invalid subpart, as the Unicode
// standard recommends), so it must never be used to reach a file again: keep the bytes for that.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_offload {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_utf8(std::string_view bytes);

// The bytes as text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace quenwick_offload
