/*
 * Byte-wise text helpers that take no account of the locale: cutting blanks off both ends,
 * lowering A to Z, and reading a whole text as one finite decimal.
 */
#include "quenwick_base/ascii.hpp"

#include <charconv>
#include <cmath>

namespace quenwick_base {

// The result points into `text`, so it lives no longer than the bytes behind it.
std::string_view trim(std::string_view text, std::string_view blank) {
  const auto first = text.find_first_not_of(blank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<double> decimal_of(std::string_view text) {
  // One sign, then the number itself; from_chars takes no '+' of its own.
  const bool sign = text.starts_with('+') || text.starts_with('-');
  const std::string_view digits = text.substr(sign ? 1 : 0);
  // from_chars also reads "inf" and "nan", and "+-1" would pass once its plus is cut.
  if (digits.empty() || !((digits[0] >= '0' && digits[0] <= '9') || digits[0] == '.')) return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace quenwick_base
