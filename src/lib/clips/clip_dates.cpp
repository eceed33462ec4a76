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

std::pair<std::string, std::string> split_encoder_name(std::string_view text) {
  std::string_view t = platform::trim_white_space(text);
  if (t.empty()) return {};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (t.size() > 3 && t.find(' ') == 3 && lower(t[0]) == 'd' && lower(t[1]) == 'j' && lower(t[2]) == 'i')
    return {std::string(t.substr(0, 3)), std::string(platform::trim_white_space(t.substr(4)))};
  return {std::string(), std::string(t)};
}

}  // namespace quenwick_lib
