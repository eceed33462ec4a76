/*
 * Reads dates, zones, camera names and positions by fixed character places and word splits,
 * checking lengths before it indexes. A field that doesn't fit makes the whole result empty, so a
 * caller never gets half a date or one coordinate. `embedded_gps` runs ExifTool and hands the
 * parsed answer to `embedded_gps_of`, which ranks the embedded documents by `doc_number` and picks
 * one. Positions from a text and from ExifTool's JSON pass the same `in_range` test. No state is
 * kept between calls.
 */
#include "lib/clips/clip_dates.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "lib/exiftool.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {
namespace {

using quenwick_json::Json;

// Compares directly, so the bytes of a UTF-8 sequence count as no digits, and a negative char is
// fine where std::isdigit would need a cast.
bool digit(char c) { return c >= '0' && c <= '9'; }

// The caller makes sure that `at + n` lies inside the text and that it holds digits alone; nothing
// is checked here. In "20240506", two digits at 4 give 0, then 0 * 10 + 5 = 5.
int number_at(std::string_view digits, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (digits[i] - '0');
  return v;
}

// A NaN fails both comparisons and so is out of range; the limits themselves are in.
bool in_range(double lat, double lon) { return std::fabs(lat) <= 90 && std::fabs(lon) <= 180; }

// "Doc7" as 7; "Doc", "Doc-1" and "Doc7a" as nothing.
std::optional<std::uint32_t> doc_number(std::string_view group) {
  if (!group.starts_with("Doc")) return std::nullopt;
  group.remove_prefix(3);
  if (group.starts_with('+')) group.remove_prefix(1);
  // The empty test is needed because all_of is true for an empty range, which would let "Doc"
  // through.
  if (group.empty() || !std::all_of(group.begin(), group.end(), digit)) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), n);
  // Digits alone can still be too large: 4294967296 doesn't fit 32 bits and gives nothing.
  if (ec != std::errc() || end != group.data() + group.size()) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::string> date_time_from_parts(std::string_view date, std::string_view time) {
  std::string d, t;
  std::copy_if(date.begin(), date.end(), std::back_inserter(d), digit);
  std::copy_if(time.begin(), time.end(), std::back_inserter(t), digit);
  if (d.size() < 8 || t.size() < 6) return std::nullopt;
  const int year = number_at(d, 0, 4), month = number_at(d, 4, 2), day = number_at(d, 6, 2);
  const int hour = number_at(t, 0, 2), minute = number_at(t, 2, 2), second = number_at(t, 4, 2);
  if (year < 1990 || year > 2199 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return std::nullopt;
  // Built from the digit texts, not the numbers, which keeps leading zeros such as "05".
  return d.substr(0, 4) + ":" + d.substr(4, 2) + ":" + d.substr(6, 2) + " " + t.substr(0, 2) + ":" + t.substr(2, 2) +
         ":" + t.substr(4, 2);
}

std::optional<std::string> camera_time_of(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  std::string t(text.substr(0, 19));
  std::replace(t.begin(), t.end(), '-', ':');
  if (auto pos = t.find('T'); pos != std::string::npos) t[pos] = ' ';
  return t;
}

std::optional<std::string> tz_of(std::string_view text) {
  std::string_view t = platform::trim_white_space(text);
  if (t.empty()) return std::nullopt;
  // Tested before the length, as "Z" alone is a full answer.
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
  // The first blank must be at index 3, so "DJ FC" (blank at 2) and "DJIFC3582" (none) stay whole
  // as the model.
  if (t.size() > 3 && t.find(' ') == 3 && quenwick_base::ascii_lower(t.substr(0, 3)) == "dji")
    return {std::string(t.substr(0, 3)), std::string(platform::trim_white_space(t.substr(4)))};
  return {std::string(), std::string(t)};
}

std::optional<LatLon> parse_gps_coordinates(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; words.size() < 2;) {
    at = text.find_first_not_of(quenwick_base::kAsciiSpace, at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(quenwick_base::kAsciiSpace, at);
    words.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    // After a word that runs to the end of the text this is npos; the next search then finds
    // nothing and ends the loop.
    at = end;
  }
  if (words.size() < 2) return std::nullopt;
  auto lat = quenwick_base::decimal_of(words[0]);
  auto lon = quenwick_base::decimal_of(words[1]);
  if (!lat || !lon || !in_range(*lat, *lon)) return std::nullopt;
  return LatLon{*lat, *lon};
}

std::optional<LatLon> embedded_gps_of(const Json& answer) {
  if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
  const Json& doc = answer[0];
  constexpr std::string_view kLatitude = ":GPSLatitude";
  std::vector<std::pair<std::uint32_t, std::string>> groups;
  for (const auto& [key, value] : doc.items()) {
    std::string_view k(key);
    if (!k.ends_with(kLatitude)) continue;
    std::string_view group = k.substr(0, k.size() - kLatitude.size());
    if (auto n = doc_number(group)) groups.emplace_back(*n, std::string(group));
  }
  // Sorting by the number puts Doc9 before Doc10, which a sort by text would reverse.
  std::sort(groups.begin(), groups.end());
  for (const auto& [n, group] : groups) {
    auto lat = doc.find(group + ":GPSLatitude");
    auto lon = doc.find(group + ":GPSLongitude");
    // The latitude's key was just read from this object, so the longitude alone can be missing.
    if (lon == doc.end() || !lat->is_number() || !lon->is_number()) continue;
    const double a = lat->get<double>(), b = lon->get<double>();
    if (in_range(a, b) && !(a == 0 && b == 0)) return LatLon{a, b};
  }
  return std::nullopt;
}

std::optional<LatLon> embedded_gps(const std::filesystem::path& clip) {
  // "-n" gives plain numbers, the one form `embedded_gps_of` takes; "-ee" reads the embedded
  // documents and "-G3" puts their "Doc" prefix on the keys.
  auto run = run_et({"-j", "-n", "-a", "-G3", "-ee", "-GPSLatitude", "-GPSLongitude", clip.string()});
  if (!run) return std::nullopt;
  auto answer = quenwick_json::parse(run->stdout_, false);
  if (!answer) return std::nullopt;
  return embedded_gps_of(*answer);
}

}  // namespace quenwick_lib
