// The few Unicode rules that checks on names and links need: which characters are white
// space, full lower-casing, and walking UTF-8 text one character at a time. Text that is not
// valid UTF-8 is walked with U+FFFD in place of each bad byte; it is never rejected here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quenwick_lib::platform {

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Unicode's Alphabetic property, or a number (general categories Nd, Nl, No): the letters and
// digits of every script.
bool is_alphanumeric(char32_t c);

// The character at `pos` and the number of bytes it takes (1 for a bad byte, read as U+FFFD).
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t c);

// Without white space at the start and the end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Full lower-casing, independent of the locale (one character may become several).
std::string lower_case(std::string_view text);

}  // namespace quenwick_lib::platform
