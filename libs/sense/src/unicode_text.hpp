// Small Unicode text steps shared by the tokenizer and the packs, on UTF-8 text, with ICU's
// character properties and case mapping (the root locale: no language's special cases).
#pragma once

#include <string>
#include <string_view>

namespace quenwick_sense::unicode_text {

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);
// The text with the full lower-case mapping of every character.
std::string lower_case(std::string_view text);

}  // namespace quenwick_sense::unicode_text
