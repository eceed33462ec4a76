// The few Unicode rules that checks on names and links need: which characters are white
// space, full lower-casing, and walking UTF-8 text one character at a time. Text that is not
// valid UTF-8 is walked with U+FFFD in place of each bad byte; it is never rejected here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "quenwick_base/utf8.hpp"

namespace quenwick_lib::platform {

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Unicode's Alphabetic property, or a number (general categories Nd, Nl, No): the letters and
// digits of every script.
bool is_alphanumeric(char32_t c);

// The character at `pos` and the number of bytes it takes (1 for a bad byte, read as U+FFFD),
// and the UTF-8 form of a character: quenwick_base/utf8.hpp.
using quenwick_base::append_utf8;
using quenwick_base::code_point_at;
using quenwick_base::CodePoint;

// Without white space at the start and the end.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Full lower-casing, independent of the locale (one character may become several).
std::string lower_case(std::string_view text);

}  // namespace quenwick_lib::platform
