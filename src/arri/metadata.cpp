/*
 * Turns a JSON tree into an ordered list of key and value texts, then picks a clip's fields out of
 * that list by name and value rules. The walk fixes the order of the pairs and the first fitting
 * pair wins, so the sorting of members decides which of several matching keys is used. Picked
 * texts then go through a number conversion and a range cut, or are joined into the capture time.
 * Nothing is kept between calls, and a field that no pair fits stays empty.
 */
#include "arri/metadata.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string_view>

#include "quenwick_base/ascii.hpp"
#include "vedezad/timecode.hpp"

namespace quenwick_lib::arri {
namespace {

using quenwick_json::Json;

bool has(std::string_view name, std::string_view word) { return name.find(word) != std::string_view::npos; }

// The part of a key that names the value: after its last ".", without trailing "[0]"s, lower case.
std::string name_of(std::string_view key) {
  // The path has to go before the "[0]"s: "[0].clip.list[0][0]" becomes "list[0][0]" and then
  // "list". A key without a dot is taken whole.
  if (auto dot = key.rfind('.'); dot != std::string_view::npos) key.remove_prefix(dot + 1);
  while (key.ends_with("[0]")) key.remove_suffix(3);
  return quenwick_base::ascii_lower(key);
}

using NameRule = std::function<bool(std::string_view)>;
using ValueRule = std::function<bool(std::string_view)>;

bool any_value(std::string_view v) { return !v.empty(); }
bool a_number(std::string_view v) { return quenwick_base::decimal_of(v).has_value(); }

// The trimmed value of the first pair whose name and value fit.
std::optional<std::string> pick(const Flat& pairs, const NameRule& name_rule, const ValueRule& value_rule) {
  // Name and value are tested on the same pair, so a fitting name with an unusable value doesn't
  // end the search: with "a.fps" = "n/a" and "b.fps" = " 48 ", a number rule passes over the first
  // and the result is "48".
  for (const auto& [key, value] : pairs) {
    const std::string_view v = quenwick_base::trim(value);
    if (name_rule(name_of(key)) && value_rule(v)) return std::string(v);
  }
  return std::nullopt;
}

std::optional<double> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return quenwick_base::decimal_of(*text);
}

// Whole and within [0, top]: fractions cut, below 0 is 0, above the top is the top.
template <class T>
std::optional<T> cut(std::optional<double> v) {
  if (!v) return std::nullopt;
  const double top = static_cast<double>(std::numeric_limits<T>::max());
  // Written as a negation so that a NaN, which fails every comparison, also ends as 0 and never
  // reaches the cast.
  if (!(*v > 0)) return T{0};
  // For 64 bits the top rounds up to 2^64 as a double, so ">=" is needed: a value equal to it
  // wouldn't fit the cast below.
  if (*v >= top) return std::numeric_limits<T>::max();
  return static_cast<T>(std::trunc(*v));
}

std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

std::optional<std::string> captured_of(const std::optional<std::string>& date, const std::optional<std::string>& time) {
  if (!date) return std::nullopt;
  // Needs a date with at least 8 digits, which the value rule in read_meta ensures; with fewer
  // than 4, the substr calls below would throw.
  const std::string d = digits_of(*date);
  std::string t;
  // "20240815142341" carries its own time, so the separate time isn't looked at; digits after the
  // 14th are ignored.
  if (d.size() >= 14) {
    t = d.substr(8, 6);
  } else {
    if (!time) return std::nullopt;
    t = digits_of(*time);
    // Two colons don't promise six digits: "1:2:3" passes the value rule in read_meta but has only
    // three, so there is no capture time.
    if (t.size() < 6) return std::nullopt;
  }
  return d.substr(0, 4) + ":" + d.substr(4, 2) + ":" + d.substr(6, 2) + " " + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" +
         t.substr(4, 2);
}

}  // namespace

namespace flatten {

void walk(const Json& value, const std::string& prefix, Flat& out) {
  if (value.is_null()) return;
  if (value.is_array()) {
    if (!value.empty()) walk(value.front(), prefix + "[0]", out);
    return;
  }
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    // Sorted here so that the order of the pairs, and with it the pair that read_meta picks,
    // depends on the names alone.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) walk(value.at(k), prefix.empty() ? k : prefix + "." + k, out);
    return;
  }
  // A text is taken out directly because dump() would put JSON quotes around it.
  out.emplace_back(prefix, value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace flatten

ArriMeta read_meta(const Flat& pairs) {
  ArriMeta m;
  m.model = pick(pairs, [](std::string_view n) { return has(n, "camera") && (has(n, "model") || has(n, "type")) && !has(n, "id"); },
                 any_value);
  m.serial = pick(pairs, [](std::string_view n) { return has(n, "camera") && has(n, "serial"); }, any_value);
  m.reel = pick(pairs, [](std::string_view n) { return has(n, "reel") || has(n, "tapename"); }, any_value);
  m.timecode = pick(pairs, [](std::string_view n) { return has(n, "timecode") && !has(n, "rate") && !has(n, "user"); },
                    vedezad::looks_like_timecode);

  m.fps = number(pick(pairs, [](std::string_view n) { return has(n, "projectfps") || has(n, "projectframerate") || has(n, "playbackfps"); },
                      a_number));
  // Each later try runs only when the one before found no number, so the kind of name outranks its
  // position: "sensorFps" 75 listed before "projectFps" 25 still gives 25.
  if (!m.fps)
    m.fps = number(pick(pairs, [](std::string_view n) { return (has(n, "framerate") || has(n, "fps")) && !has(n, "sensor") && !has(n, "time"); },
                        a_number));
  if (!m.fps) m.fps = number(pick(pairs, [](std::string_view n) { return has(n, "sensorfps"); }, a_number));

  auto side = [&](std::string_view word) {
    return cut<std::uint32_t>(number(pick(
        pairs, [word](std::string_view n) { return has(n, word) && (has(n, "image") || has(n, "active") || n == word); }, a_number)));
  };
  m.width = side("width");
  m.height = side("height");
  m.frames = cut<std::uint64_t>(number(pick(pairs, [](std::string_view n) { return has(n, "framecount") || has(n, "frame_count"); }, a_number)));

  // "lastUpdate" contains "date" too, hence the exclusion.
  const auto date = pick(pairs, [](std::string_view n) { return has(n, "date") && !has(n, "update"); },
                         [](std::string_view v) { return digits_of(v).size() >= 8; });
  const auto time = pick(pairs, [](std::string_view n) { return has(n, "time") && !has(n, "timecode") && !has(n, "exposure") && !has(n, "date"); },
                         [](std::string_view v) { return std::count(v.begin(), v.end(), ':') >= 2; });
  m.captured = captured_of(date, time);
  return m;
}

}  // namespace quenwick_lib::arri
