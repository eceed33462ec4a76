/*
 * Pulls positions and recording times out of subtitle text, one line or one block at a time.
 * `dji_srt_track` cuts the text at empty lines, asks `dji_srt_position` for a block's place and
 * `time_stamp` for its time, and thins the points by the gap. A block that lacks either part is
 * passed over. Nothing is kept between calls; the string views point into the text being read, so
 * a time is copied before it is stored.
 */
#include "lib/clips/dji_srt.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "lib/dates.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib {
namespace {

constexpr std::string_view kBlanks = " \t";

// The number after `key` in `line` (whose lower-case copy is `low`): only the key's first
// occurrence, then optional blanks, ":", optional blanks and the longest run of "-", "." and
// digits, which must read as a decimal number.
std::optional<double> keyed_number(std::string_view line, std::string_view low, std::string_view key) {
  // The offset found in `low` is used in `line`, so the two must match byte for byte in length.
  std::size_t at = low.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_not_of(kBlanks, at + key.size());
  if (at == std::string_view::npos || line[at] != ':') return std::nullopt;
  at = line.find_first_not_of(kBlanks, at + 1);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t end = line.find_first_not_of("-.0123456789", at);
  return quenwick_base::decimal_of(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

std::optional<LatLon> line_position(std::string_view line) {
  const std::string low = quenwick_base::ascii_lower(line);
  const auto lat = keyed_number(line, low, "[latitude");
  auto lon = keyed_number(line, low, "[longitude");
  // Tried whenever the right spelling gives no number, so "[longitude: east] [longtitude: 113.9]"
  // still reads 113.9.
  if (!lon) lon = keyed_number(line, low, "[longtitude");
  if (lat && lon) {
    // Refused as 0/0 only when both are within 0.000001 of zero; a point on the equator at
    // longitude 10 passes.
    if (std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 && (std::fabs(*lat) > 0.000001 || std::fabs(*lon) > 0.000001))
      return LatLon{*lat, *lon};
    return std::nullopt;
  }
  const std::size_t open = line.find("GPS(");
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inside = line.substr(open + 4);
  // Without a ")" `find` gives npos and the whole rest of the line is kept.
  inside = inside.substr(0, inside.find(')'));
  std::vector<double> numbers;
  // Stops at two numbers, so the altitude is never read. "x, 113.9488, 22.5329" skips the "x" and
  // gives the other two.
  for (std::size_t at = 0; numbers.size() < 2 && at <= inside.size();) {
    const std::size_t comma = inside.find(',', at);
    const std::string_view piece = inside.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    if (auto v = quenwick_base::decimal_of(quenwick_base::trim(piece))) numbers.push_back(*v);
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  if (numbers.size() < 2) return std::nullopt;
  const double a = numbers[0], b = numbers[1];
  // A magnitude above 90 can't be a latitude, which settles the order: 113.9488 with 22.5329 is
  // clear, 8.54 with 47.37 is not.
  auto longitude_only = [](double v) { return std::fabs(v) > 90 && std::fabs(v) <= 180; };
  if (longitude_only(a) && std::fabs(b) <= 90) return LatLon{b, a};
  if (longitude_only(b) && std::fabs(a) <= 90) return LatLon{a, b};
  return std::nullopt;
}

// The first 19 bytes from the first digit of the block's first line shaped "YYYY-MM-DD HH:MM:SS".
std::optional<std::string_view> time_stamp(std::string_view block) {
  for (std::size_t at = 0; at <= block.size();) {
    const std::size_t nl = block.find('\n', at);
    std::string_view line = quenwick_base::trim(block.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    const std::size_t digit = line.find_first_of("0123456789");
    if (digit != std::string_view::npos) {
      line.remove_prefix(digit);
      // The length test comes first because it guards the indexing. Only the separators are
      // checked here; the digits are left to `date_days` and `field`.
      if (line.size() >= 19 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' && line[16] == ':')
        return line.substr(0, 19);
    }
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

// A two-character field as a signed decimal number; one that doesn't read counts as 0.
long long field(std::string_view two) {
  long long v = 0;
  auto [end, ec] = std::from_chars(two.data(), two.data() + two.size(), v);
  return ec == std::errc() && end == two.data() + two.size() ? v : 0;
}

}  // namespace

std::optional<LatLon> dji_srt_position(std::string_view text) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto p = line_position(line)) return p;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return std::nullopt;
}

std::vector<TrackPoint> dji_srt_track(std::string_view raw, double gap_seconds) {
  // One pass: a long flight's telemetry has hundreds of thousands of line ends.
  std::string text;
  text.reserve(raw.size());
  // Turns "\r\n\r\n" into the "\n\n" that the block search needs; a lone "\r" stays.
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
  std::vector<TrackPoint> track;
  std::optional<long long> last;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = text.find("\n\n", at);
    const std::string_view block = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() + 1 : end + 2;
    const auto position = dji_srt_position(block);
    if (!position) continue;
    const auto stamp = time_stamp(block);
    if (!stamp) continue;
    const auto days = date_days(stamp->substr(0, 10));
    if (!days) continue;
    // Counting whole days in keeps gaps right over midnight: 23:59:55 to 00:00:05 the next day is
    // 10 seconds.
    const long long t = *days * 86400LL + field(stamp->substr(11, 2)) * 3600 + field(stamp->substr(14, 2)) * 60 +
                        field(stamp->substr(17, 2));
    // Measured from the last point kept, not the last one seen. With a positive gap, a time that
    // runs backwards gives a negative difference and is dropped too.
    if (last && static_cast<double>(t - *last) < gap_seconds) continue;
    std::string when(*stamp);
    when[4] = ':';
    when[7] = ':';
    track.emplace_back(std::move(when), position->first, position->second);
    last = t;
  }
  return track;
}

}  // namespace quenwick_lib
