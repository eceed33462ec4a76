// UTF-8: checking it, making text of bytes that may not be it, and walking it one character at a
// time.
//
// File names on Linux are byte strings; records, journals, manifests and messages hold text. The
// lossy form replaces every invalid sequence by U+FFFD (one per maximal invalid subpart, as the
// Unicode standard recommends), so it must never be used to reach a file again: keep the bytes
// for that. Well-formed means: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenwick_base {

// True when the bytes are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// The bytes as text, each maximal invalid subpart replaced by one U+FFFD: a truncated sequence
// counts once, a stray byte once. Valid text comes back as it is.
std::string lossy_utf8(std::string_view bytes);

// The bytes as a text a person can read in a message: well-formed characters as they are,
// line feeds, carriage returns and tabs as "\n", "\r" and "\t", every other control character
// and every byte that isn't UTF-8 as "\x" and two hexadecimal digits ("\x01", "\xE9"). For a
// file name that can't be shown as it is, or a value that holds what can't be written.
std::string readable_text(std::string_view bytes);

// The character that starts at byte `pos` (which must be inside `text`) and the number of bytes
// it takes. A byte that does not start a well-formed sequence reads as U+FFFD of length 1, so a
// walk never skips a byte that could start the next character.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `c`, which must be a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace quenwick_base
