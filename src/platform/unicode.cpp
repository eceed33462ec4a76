/*
 * Classifies characters and trims or lower-cases UTF-8 text. Trimming and lower-casing walk the
 * text with code_point_at and advance by the length it reports, so a bad byte is one step and
 * never stops the walk. ICU is asked only for characters outside ASCII; white space is a fixed
 * list. No state is kept between calls.
 */
#include "platform/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

namespace quenwick_lib::platform {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  // Numbers that aren't Alphabetic are caught here by category, such as U+00BD, the half sign.
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim_white_space_end(std::string_view text) {
  // Walk forwards (UTF-8 can't be read backwards safely) and remember where the last
  // character that is not white space ends.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point_at(text, i);
    i += cp.length;
    // For "a b " keep becomes 1, then 3, and the last blank leaves it at 3. Text of white space
    // alone leaves it at 0, so the answer is empty.
    if (!is_white_space(cp.value)) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto cp = code_point_at(text, start);
    if (!is_white_space(cp.value)) break;
    start += cp.length;
  }
  // The result is a view into the caller's text, so that text must outlive it.
  return trim_white_space_end(text.substr(start));
}

std::string lower_case(std::string_view text) {
  // ASCII needs no tables.
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ICU wants valid UTF-8; bad bytes become U+FFFD first.
  std::string valid;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = code_point_at(text, i);
    append_utf8(valid, cp.value);
    i += cp.length;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status), &ucasemap_close);
  // Without a case map the text comes back with its case unchanged, but with bad bytes already
  // replaced.
  if (U_FAILURE(status)) return valid;
  // A first guess at the room needed: the two bytes of U+0130 get 10, and their lower case takes
  // 3.
  std::string out(valid.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                                   static_cast<int32_t>(valid.size()), &status);
  // On overflow ICU still reports the full length, so the second try has exactly enough room. The
  // status must be reset first, because ICU calls do nothing when handed a failed one.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map.get(), out.data(), n, valid.data(), static_cast<int32_t>(valid.size()), &status);
  }
  if (U_FAILURE(status)) return valid;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace quenwick_lib::platform
