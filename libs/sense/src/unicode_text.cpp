#include "unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "quenwick_base/utf8.hpp"

namespace quenwick_sense::unicode_text {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size()) {
    quenwick_base::CodePoint c = quenwick_base::code_point_at(text, first);
    if (!is_white_space(c.value)) break;
    first += c.length;
  }
  // The end of the last character that isn't white space.
  std::size_t end = first;
  for (std::size_t pos = first; pos < text.size();) {
    quenwick_base::CodePoint c = quenwick_base::code_point_at(text, pos);
    pos += c.length;
    if (!is_white_space(c.value)) end = pos;
  }
  return text.substr(first, end - first);
}

std::string lower_case(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  u.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace quenwick_sense::unicode_text
