#include "picker/info.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "lib/exiftool.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"

namespace quenwick_lib::picker {

using quenwick_json::Json;

const std::vector<std::string> kInfoArguments{
    "-j", "-a", "-G1",
    // Where the embedded JPEGs lie and how the frame is turned, as numbers.
    "-JpgFromRawStart#", "-JpgFromRawLength#", "-PreviewImageStart#", "-PreviewImageLength#", "-OtherImageStart#",
    "-OtherImageLength#", "-Orientation#",
    // Focus and autofocus as the camera's texts.
    "-FocusLocation", "-FocusFrameSize", "-AFAreaMode", "-AFTracking", "-FocusMode",
    "-ExposureTime#", "-FNumber#", "-ISO#", "-FocalLength#", "-LensModel", "-Lens", "-ExposureCompensation#",
    "-DateTimeOriginal", "-SubSecDateTimeOriginal", "-SequenceNumber#", "-Model",
};

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// A floating-point number, the whole text: decimal and exponent forms, a sign, and the
// spellings of infinity and not-a-number.
std::optional<double> read_double(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The numeric reading of a value: a number as it is, a text trimmed and read whole.
std::optional<double> number(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return read_double(platform::trim_white_space(v->get_ref<const std::string&>()));
  return std::nullopt;
}

// A byte offset or length: the fraction dropped, negative and NaN as 0, too large as the most.
std::uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::string_view tag_of(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}
std::string_view group_of(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// One answer object's members in name order (byte-wise), and the first value of every tag.
struct Members {
  std::map<std::string, const Json*> by_name;
  std::map<std::string, const Json*, std::less<>> first_of_tag;

  explicit Members(const Json& object) {
    for (const auto& [name, value] : object.items()) by_name[name] = &value;
    for (const auto& [name, value] : by_name) first_of_tag.try_emplace(std::string(tag_of(name)), value);
  }
  const Json* named(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
  }
  const Json* first(std::string_view tag) const {
    auto it = first_of_tag.find(tag);
    return it == first_of_tag.end() ? nullptr : it->second;
  }
};

// The longest embedded JPEG; the first met in name order among equal lengths.
void choose_jpeg(const Members& m, PickInfo& info) {
  static constexpr std::string_view kKinds[] = {"JpgFromRaw", "PreviewImage", "OtherImage"};
  for (const auto& [name, value] : m.by_name) {
    const std::string_view tag = tag_of(name);
    for (std::string_view kind : kKinds) {
      if (tag.size() != kind.size() + 6 || !tag.starts_with(kind) || !tag.ends_with("Length")) continue;
      const std::uint64_t length = to_u64(number(value).value_or(0));
      if (length == 0) continue;
      // The start of the length's own group decides; only without one is an ungrouped start used.
      const Json* start = m.named(std::string(group_of(name)) + ":" + std::string(kind) + "Start");
      if (start == nullptr) start = m.named(std::string(kind) + "Start");
      const auto at = number(start);
      if (!at) continue;
      if (!info.jpeg_length || length > *info.jpeg_length) {
        info.jpeg_start = to_u64(*at);
        info.jpeg_length = length;
      }
    }
  }
}

std::uint8_t orientation_of(const Members& m) {
  std::optional<double> found;
  for (const auto& [name, value] : m.by_name) {
    if (name.size() < 12 || !name.ends_with(":Orientation") || !(name.starts_with("IFD0") || name.starts_with("XMP"))) continue;
    if ((found = number(value))) break;
  }
  if (!found) found = number(m.first("Orientation"));
  if (!found || std::isnan(*found)) return 1;
  const double code = std::clamp(*found, 0.0, 255.0);
  return code >= 1 && code < 9 ? static_cast<std::uint8_t>(code) : 1;
}

// A location or size as numbers: a text through `nums`, a number alone, anything else none.
std::vector<double> numbers_of(const Json* v) {
  if (v == nullptr) return {};
  if (v->is_string()) return nums(v->get_ref<const std::string&>());
  if (v->is_number()) return {v->get<double>()};
  return {};
}

void focus_of(const Members& m, PickInfo& info) {
  const auto at = numbers_of(m.first("FocusLocation"));
  if (at.size() < 4) return;
  const double w = at[0], h = at[1], x = at[2], y = at[3];
  if (!(w > 0) || !(h > 0) || !(x > 0 || y > 0)) return;  // a point at 0, 0 means none
  double fw = 0, fh = 0;
  if (const auto size = numbers_of(m.first("FocusFrameSize")); size.size() >= 2) {
    fw = size[0] / w;
    fh = size[1] / h;
  }
  info.focus = std::vector<double>{x / w, y / h, fw, fh};
  info.frame = std::vector<double>{w, h};
}

std::optional<std::string> af_of(const Members& m) {
  std::string out;
  for (std::string_view tag : {"FocusMode", "AFAreaMode", "AFTracking"}) {
    const auto t = text(m.first(tag));
    if (!t) continue;
    const std::string lower = quenwick_base::ascii_lower(*t);
    if (*t == "0" || lower == "n/a" || lower == "off") continue;
    if (!out.empty()) out += " \u00B7 ";
    out += *t;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> text(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return quenwick_json::compact(*value);
  if (!value->is_string()) return std::nullopt;
  const std::string_view t = platform::trim_white_space(value->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::vector<double> nums(std::string_view s) {
  std::vector<double> out;
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = i;
    while (j < s.size() && (digit(s[j]) || s[j] == '.')) ++j;
    if (auto v = read_double(s.substr(i, j - i))) out.push_back(*v);
    i = j + 1;
  }
  return out;
}

std::optional<double> capture_seconds(std::string_view s) {
  std::string_view head = s, fraction;
  if (const auto dot = s.find('.'); dot != std::string_view::npos) {
    head = s.substr(0, dot);
    std::size_t end = dot + 1;
    while (end < s.size() && digit(s[end])) ++end;
    fraction = s.substr(dot + 1, end - dot - 1);
  }

  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < head.size() && pieces.size() < 6;) {
    std::size_t j = i;
    while (j < head.size() && digit(head[j])) ++j;
    if (j > i) pieces.push_back(head.substr(i, j - i));
    i = j + 1;
  }
  std::vector<std::int64_t> n;
  for (auto p : pieces) {
    std::int64_t v = 0;
    if (auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v); ec == std::errc()) n.push_back(v);
  }
  if (n.size() < 6) return std::nullopt;
  const std::int64_t year = n[0], month = n[1], day = n[2], hour = n[3], minute = n[4], second = n[5];
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 || minute < 0 ||
      minute > 59 || second < 0 || second > 61)
    return std::nullopt;

  // Days from 1970-01-01 in the proleptic Gregorian calendar (Howard Hinnant's days_from_civil).
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;

  double seconds = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
  if (!fraction.empty()) seconds += read_double("0." + std::string(fraction)).value_or(0);
  return seconds;
}

PickInfo info_from_json(const Json& answer) {
  PickInfo info;
  if (!answer.is_object()) return info;
  const Members m(answer);

  // Kept exactly as ExifTool echoes it: a trimmed name would no longer match the page's path.
  if (const Json* source = m.named("SourceFile"))
    info.path = source->is_string() ? source->get<std::string>() : text(source).value_or("");

  choose_jpeg(m, info);
  info.orientation = orientation_of(m);
  focus_of(m, info);
  info.shutter = number(m.first("ExposureTime"));
  info.aperture = number(m.first("FNumber"));
  info.iso = number(m.first("ISO"));
  info.focal = number(m.first("FocalLength"));
  info.ev = number(m.first("ExposureCompensation"));
  info.lens = text(m.first("LensModel"));
  if (!info.lens) info.lens = text(m.first("Lens"));
  info.model = text(m.first("Model"));
  info.af = af_of(m);
  if (const auto t = text(m.first("SubSecDateTimeOriginal"))) info.time = capture_seconds(*t);
  if (!info.time)
    if (const auto t = text(m.first("DateTimeOriginal"))) info.time = capture_seconds(*t);
  if (const auto seq = number(m.first("SequenceNumber")); seq && *seq > 0) info.seq = seq;
  return info;
}

quenwick_base::Result<std::vector<PickInfo>> picker_info(const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<PickInfo>{};
  std::vector<std::string> args = kInfoArguments;
  args.insert(args.end(), paths.begin(), paths.end());
  auto ran = run_et(args);
  if (!ran) return std::unexpected(ran.error());

  // ExifTool's exit status and its errors aren't looked at: a file it couldn't read is simply
  // not in its answer. A name given twice in one object keeps its last value.
  std::vector<PickInfo> out;
  auto answer = quenwick_json::parse(platform::trim_white_space(ran->stdout_), false);
  if (!answer || !answer->is_array()) return out;
  out.reserve(answer->size());
  for (const auto& object : *answer) out.push_back(info_from_json(object));
  return out;
}

}  // namespace quenwick_lib::picker
