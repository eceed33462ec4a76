// Times and dates as the page and the records write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_lib {

// Whole seconds since 1970 as decimal digits ("0" before 1970). Not ISO 8601 text.
std::string now_iso();

// "YYYY-MM-DD" (further "-" parts ignored) as days since 1970-01-01; days past the end of a
// month run on into the next. Nothing for anything else.
std::optional<std::int64_t> date_days(std::string_view text);

}  // namespace quenwick_lib
