/*
 * Decides whether a path named by a phone is acceptable, percent-encodes such a path, and finds a
 * phone's mirror folder with its day tracks. safe_path checks the whole path first, then gives
 * each part below the top folder to safe_part, which finishes with reserved_stem. encode_path does
 * no checking, so callers test the path separately. Failures come back as false, no value or an
 * empty list.
 */
#include "phone/paths.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "lib/utf8.hpp"
#include "phone/transport.hpp"
#include "platform/folders.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::phone {

namespace {

constexpr std::size_t kLongestPath = 400;

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool reserved_stem(std::string_view part) {
  // Only the text before the first dot counts: "com3.txt" becomes "COM3" and is reserved, while
  // "COM10.jpg" gives five characters and passes.
  std::string stem = ascii_upper(part.substr(0, part.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

bool safe_part(std::string_view part) {
  if (part.empty() || part.front() == '.' || part.back() == ' ' || part.back() == '.') return false;
  for (std::size_t i = 0; i < part.size();) {
    // Whole code points are tested because UTF-8 continuation bytes overlap the control range:
    // U+0085 must fail, but the byte 0x89 inside U+00C9 must not.
    auto cp = platform::code_point_at(part, i);
    char32_t c = cp.value;
    if (c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|') return false;
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    i += cp.length;
  }
  return !reserved_stem(part);
}

}  // namespace

std::optional<std::filesystem::path> mirror_dir(std::string_view id) {
  if (!valid_id(id)) return std::nullopt;
  auto support = platform::support_dir();
  if (!support) return std::nullopt;
  return *support / "field-phones" / std::string(id);
}

std::vector<std::string> mirror_days(const std::filesystem::path& folder) {
  std::vector<std::string> days;
  std::error_code ec;
  // With the error code, a missing "Days" folder skips the loop and gives an empty list instead of
  // throwing.
  std::filesystem::directory_iterator it(folder / "Days", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = lossy_utf8(it->path().filename().string());
    if (!name.ends_with(".gpx")) continue;
    std::string stem = name.substr(0, name.size() - 4);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < stem.size(); i += platform::code_point_at(stem, i).length) ++characters;
    if (characters == 10) days.push_back(std::move(stem));
  }
  // Year-first dates sort as text in date order, so descending text order puts the newest first.
  std::sort(days.begin(), days.end(), std::greater<>());
  return days;
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.size() > kLongestPath) return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  if (path.back() == '/') return false;
  if (path == "hello.json" || path == "index.json") return true;
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view top = path.substr(0, slash);
  if (top != "Days" && top != "Crew" && top != "Photos" && top != "Places" && top != "Reports") return false;
  std::string_view rest = path.substr(slash + 1);
  for (;;) {
    std::size_t next = rest.find('/');
    // On the last part next is npos, and substr then takes all that remains. "Days//a.gpx" yields
    // an empty part here and fails.
    if (!safe_part(rest.substr(0, next))) return false;
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

std::string encode_path(std::string_view path) {
  std::string out;
  // Unsigned bytes keep values above 0x7F positive, so 0xC3 is written as "%C3".
  for (unsigned char c : path) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/' ||
                c == '_' || c == '~';
    if (keep)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace quenwick_lib::phone
