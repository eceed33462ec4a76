/*
 * Writes the clock as whole seconds and turns a date text into a day number. date_days splits at
 * the dashes, has date_part read the pieces, and counts in years that begin in March, which puts
 * the leap day last.
 */
#include "lib/dates.hpp"

#include <chrono>

namespace quenwick_lib {

std::string now_iso() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::to_string(secs < 0 ? 0 : secs);
}

namespace {

std::optional<std::int64_t> date_part(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Eighteen digits fit in 64 bits, so `v` can't overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Rounds down, as year -1 needs era -1 where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

std::optional<std::int64_t> date_days(std::string_view text) {
  std::string_view parts[3];
  std::size_t n = 0;
  std::size_t start = 0;
  while (n < 3) {
    std::size_t dash = text.find('-', start);
    parts[n++] = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (n < 3) return std::nullopt;
  auto y = date_part(parts[0]), m = date_part(parts[1]), d = date_part(parts[2]);
  if (!y || !m || !d) return std::nullopt;
  if (*y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  // For 2000-03-01, year 2000, era 5, yoe 0 and doy 0 give 146097 * 5 - 719468 = 11017.
  std::int64_t year = *y - (*m <= 2 ? 1 : 0);
  std::int64_t era = floor_div(year, 400);
  std::int64_t yoe = year - 400 * era;
  std::int64_t doy = (153 * (*m < 3 ? *m + 9 : *m - 3) + 2) / 5 + *d - 1;
  std::int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

}  // namespace quenwick_lib
