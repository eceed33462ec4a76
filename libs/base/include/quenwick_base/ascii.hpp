// ASCII text rules for protocol and file-format text (sysfs values, HTTP fields, ASC MHL and
// RAW maker strings, file extensions): white space is the C locale's six bytes (space, \t, \n,
// \v, \f, \r) and case is A-Z against a-z. Every other byte, UTF-8 included, is left as it is.
// A user's own text (names, captions, keywords) follows the Unicode rules of
// platform/unicode.hpp instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenwick_base {

inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `text` without its leading and trailing bytes that are in `blank` (ASCII white space unless a
// format names its own, as HTTP's optional white space " \t" does).
std::string_view trim(std::string_view text, std::string_view blank = kAsciiSpace);

// `text` with A-Z as a-z.
std::string ascii_lower(std::string_view text);

// The number that is the whole of `text`, written as tools print decimals: an optional sign,
// digits with an optional point and fraction, an optional exponent ("12.5", "-0.1", "+3",
// ".5", "1e-3"). Nothing else may stand around it, not even white space; "N/A", "inf" and
// "nan", and numbers beyond the range of a double, give none.
std::optional<double> decimal_of(std::string_view text);

}  // namespace quenwick_base
