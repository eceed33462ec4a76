/*
 * Implements the text rules on string views, without touching the file system. The path rules
 * first strip trailing separators and then compare whole components, so that a shared prefix of
 * two names doesn't count as a match. The time reader cuts its text into parts, reads each as a
 * whole number and turns the date into a day count. Texts that don't fit are answered with false,
 * nothing or a fixed name, not with an exception.
 */
#include "offload_cmd/text.hpp"

#include <charconv>
#include <vector>

#include "lib/utf8.hpp"
#include "platform/unicode.hpp"

namespace quenwick_lib::offload_cmd {

// Bad bytes are replaced before the case change, so two paths that differ only in such bytes can
// fold to the same text. The result may differ in length from the input, so positions in one don't
// fit the other.
std::string fold_case(std::string_view path) { return platform::lower_case(lossy_utf8(path)); }

std::string volume_name_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "/media/ann/CARD1/" has become "/media/ann/CARD1" here and gives "CARD1"; "/" has become empty
  // and gives "Untitled".
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty()) return "Untitled";
  return lossy_utf8(last);
}

namespace {

// Splits at "/" and skips empty parts, so a leading or doubled slash adds nothing. The views point
// into the text and are valid only as long as it is.
std::vector<std::string_view> components(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    auto next = text.find('/', i);
    if (next == std::string_view::npos) next = text.size();
    if (next > i) out.push_back(text.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

}  // namespace

bool is_whole_volume(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  // "/" and "\" end up empty after the stripping and name no volume.
  if (text.empty()) return false;
  if (text.size() == 2) return text[1] == ':';
  // A doubled slash must be refused here, because components would skip the gap and count
  // "/mnt//x" as two parts.
  if (text.front() != '/' || text.find("//") != std::string_view::npos) return false;
  auto parts = components(text);
  // The number of parts decides which layout applies: "/media/CARD" has two, "/media/ann/CARD"
  // three, "/run/media/ann/CARD" four. "/run/media/ann" has three but starts with "run", so it is
  // only a user's folder.
  if (parts.size() == 2) return parts[0] == "Volumes" || parts[0] == "media" || parts[0] == "mnt";
  if (parts.size() == 3) return parts[0] == "media";
  if (parts.size() == 4) return parts[0] == "run" && parts[1] == "media";
  return false;
}

bool path_within(std::string_view path, std::string_view folder) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  // "/" already ends in the separator, so the test below would look one character too far: in "/x"
  // it would find "x" at position 1.
  if (folder == "/") return path.starts_with('/');
  if (!path.starts_with(folder)) return false;
  // After the shared prefix the path must end or go on with "/": for the folder "/a", "/a/b"
  // passes and "/ab" doesn't.
  return path.size() == folder.size() || path[folder.size()] == '/';
}

// Works in one pass over the input, so the "&" of an entity just written isn't escaped again.
std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string csv_cell(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // An inner quote is written twice, so say "hi" becomes "say ""hi""".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

namespace {

// from_chars takes a minus sign but no plus, so one leading plus is removed first. The number must
// fill the whole text: "12x" and the empty text give nothing.
std::optional<std::int64_t> signed_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Keeps empty parts, unlike components: "a--b" gives three parts and the empty text gives one. The
// result therefore has at least one element.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (;;) {
    auto next = s.find(sep, i);
    if (next == std::string_view::npos) {
      out.push_back(s.substr(i));
      return out;
    }
    out.push_back(s.substr(i, next - i));
    i = next + 1;
  }
}

}  // namespace

std::optional<std::int64_t> parse_iso(std::string_view text) {
  auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  // Parts after the day are ignored, so "2024-02-29-07" reads as February 29.
  if (date.size() < 3) return std::nullopt;
  auto year = signed_number(date[0]);
  auto month = signed_number(date[1]);
  auto day = signed_number(date[2]);
  if (!year || !month || !day) return std::nullopt;

  std::string_view time = text.substr(t + 1);
  while (!time.empty() && time.back() == 'Z') time.remove_suffix(1);
  // The fraction is cut off, not rounded: "00.250" counts as 0 seconds.
  if (auto dot = time.find('.'); dot != std::string_view::npos) time = time.substr(0, dot);
  auto hms = split(time, ':');
  if (hms.size() < 2) return std::nullopt;
  auto hour = signed_number(hms[0]);
  auto minute = signed_number(hms[1]);
  // Seconds may be left out and then count as 0; seconds that are there but unreadable turn the
  // whole text down.
  std::optional<std::int64_t> second = 0;
  if (hms.size() > 2) second = signed_number(hms[2]);
  if (!hour || !minute || !second) return std::nullopt;

  // Days from the civil date, years counted from March (proleptic Gregorian calendar).
  std::int64_t y = *year - (*month <= 2 ? 1 : 0);
  // Integer division rounds toward zero, so negative years are shifted first to round down: year
  // -1 gives era -1, not 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11, which puts the leap day at the very end of the counted year.
  std::int64_t mp = *month > 2 ? *month - 3 : *month + 9;
  // The fraction gives the days before the month: for February, (153 * 11 + 2) / 5 = 337, so
  // February 29 is day 365 of a year that starts in March.
  std::int64_t doy = (153 * mp + 2) / 5 + *day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last number shifts the count so that 1970-01-01 is day 0. For 2024-02-29, era 5 and doe
  // 8765 give 730485 + 8765 - 719468 = 19782 days.
  std::int64_t days = era * 146'097 + doe - 719'468;
  std::int64_t seconds = days * 86'400 + *hour * 3'600 + *minute * 60 + *second;
  if (seconds < 0) return std::nullopt;
  return seconds;
}

}  // namespace quenwick_lib::offload_cmd
