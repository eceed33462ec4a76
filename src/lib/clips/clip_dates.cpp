#include "lib/clips/clip_dates.hpp"

#include "platform/unicode.hpp"

namespace quenwick_lib {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string> tz_of(std::string_view text) {
  std::string_view t = platform::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  if (t.back() == 'Z') return std::string("+00:00");
  if (t.size() < 6) return std::nullopt;
  std::string_view z = t.substr(t.size() - 6);
  if ((z[0] == '+' || z[0] == '-') && digit(z[1]) && digit(z[2]) && z[3] == ':' && digit(z[4]) && digit(z[5]))
    return std::string(z);
  return std::nullopt;
}

}  // namespace quenwick_lib
