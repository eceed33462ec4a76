/*
 * Copies values from an ExifTool answer object, or from a proxy's record, into a clip record that
 * the caller owns. Small readers turn a tag into text, a number or a size and give an empty result
 * when the key is missing, so the merge steps can simply try one tag after another. The merge
 * handles raw tags first, then names, zone and position, and most steps test what is still empty,
 * so their order decides which source wins. A width or rate numerator of 0 and an empty string
 * count as empty, just like an unset optional.
 */
#include "lib/clips/clip_tags.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "lib/clips/clip_dates.hpp"
#include "lib/json_values.hpp"
#include "quenwick_base/ascii.hpp"
#include "vedezad/timecode.hpp"

namespace quenwick_lib {
namespace {

std::string text_of(const Json& tags, const char* key) {
  auto it = tags.find(key);
  return it == tags.end() ? std::string() : vstr(*it);
}

std::optional<double> number_of(const Json& tags, const char* key) {
  auto it = tags.find(key);
  if (it == tags.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// A JSON integer of 0 or more, saturated to 32 bits; 0 for anything else.
std::uint32_t size_of(const Json& tags, const char* key) {
  auto it = tags.find(key);
  // The sign is tested before the unsigned read, since -1 read as unsigned would become a huge
  // number and saturate instead of giving 0.
  if (it == tags.end() || !it->is_number_integer() || *it < 0) return 0;
  const auto v = it->get<std::uint64_t>();
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// A rate's parts, rounded halves away from zero and clamped to 32 bits.
std::uint32_t clamped(double v) {
  const double r = std::round(v);
  // The negated test also sends NaN to 0. Both bounds are checked before the cast because
  // converting an out-of-range double to an integer is undefined.
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

bool raw_path(std::string_view path) {
  const std::string low = quenwick_base::ascii_lower(path);
  return low.ends_with("r3d") || low.ends_with("nev") || low.ends_with("braw") || low.ends_with("crm");
}

std::optional<std::string> first_timecode(const std::string& text) {
  for (std::size_t at = 0;;) {
    at = text.find_first_not_of(quenwick_base::kAsciiSpace, at);
    if (at == std::string::npos) return std::nullopt;
    const std::size_t end = text.find_first_of(quenwick_base::kAsciiSpace, at);
    const std::string_view word = std::string_view(text).substr(at, end == std::string::npos ? std::string::npos : end - at);
    // A word that already reads as a time code is returned unchanged; only other words are tried
    // as DNG bytes.
    if (vedezad::looks_like_timecode(word)) return std::string(word);
    if (auto tc = vedezad::dng_timecode(word)) return tc;
    // After the last word this is npos, so the next search finds nothing and the loop ends.
    at = end;
  }
}

// Whole arc-minutes: the arc-seconds within the minute are below 0.1 or above 59.9.
bool on_whole_minutes(double degrees) {
  // Both ends of the minute count because rounding can land just under 60. 51.5 degrees is 185400
  // seconds, remainder 0; 51.50417 gives about 15.
  const double s = std::fmod(std::fabs(degrees) * 3600.0, 60.0);
  return s < 0.1 || s > 59.9;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> snap_rate(double r) {
  if (!std::isfinite(r) || !(r > 0.5) || !(r < 2000)) return std::nullopt;
  // The tolerances don't overlap: 23.976 matches 24000/1001 here, while 24 is 0.024 away from it
  // and falls through to the whole numbers.
  for (std::uint32_t num : {24000u, 30000u, 48000u, 60000u, 120000u})
    if (std::fabs(r - num / 1001.0) <= 0.005) return std::pair{num, 1001u};
  const double whole = std::round(r);
  if (std::fabs(r - whole) <= 0.01) return std::pair{clamped(whole), 1u};
  // The fraction isn't reduced, so 12.5 gives 12500/1000. With r below 2000 the numerator stays
  // under 32 bits.
  return std::pair{clamped(r * 1000.0), 1000u};
}

void fill_raw_tags(ClipInfo& clip, const Json& tags) {
  if (!clip.captured) {
    std::vector<const char*> keys{"DateTimeOriginal"};
    if (clip.raw_format == "CinemaDNG") keys.push_back("CreateDate");
    for (const char* key : keys) {
      const std::string t = text_of(tags, key);
      // The length test guards the index and the cut. The cut drops fractions and anything after
      // the seconds: "2024:05:06 10:11:12.50" keeps its first 19 characters.
      if (t.size() >= 19 && t[4] == ':') {
        clip.captured = t.substr(0, 19);
        break;
      }
    }
  }
  if (!clip.timecode) {
    clip.timecode = first_timecode(text_of(tags, "StartTimecode"));
    if (!clip.timecode) clip.timecode = first_timecode(text_of(tags, "TimeCodes"));
  }
  if (!clip.reel) {
    if (auto t = text_of(tags, "ReelNumber"); !t.empty()) clip.reel = t;
    else if (auto name = text_of(tags, "ReelName"); !name.empty()) clip.reel = name;
  }
  // The width alone decides for both sizes, so they come from the same answer.
  if (clip.width == 0) {
    clip.width = size_of(tags, "ImageWidth");
    clip.height = size_of(tags, "ImageHeight");
  }
  if (clip.fps_num == 0) {
    auto r = number_of(tags, "FrameRate");
    // Read only when FrameRate isn't a number. A numeric FrameRate that snap_rate refuses, such as
    // 2400, leaves the rate unset.
    if (!r) r = number_of(tags, "VideoFrameRate");
    if (r)
      if (auto rate = snap_rate(*r)) std::tie(clip.fps_num, clip.fps_den) = *rate;
  }
  if (clip.serial.empty()) clip.serial = text_of(tags, "SerialNumber");
}

void merge_exiftool_tags(ClipInfo& clip, const Json& tags) {
  if (!tags.is_object()) return;
  if (clip.raw_format || raw_path(clip.path)) fill_raw_tags(clip, tags);

  if (clip.make.empty()) clip.make = text_of(tags, "Make");
  if (clip.model.empty()) clip.model = text_of(tags, "Model");
  if (clip.make.empty()) clip.make = text_of(tags, "AppleProappsManufacturer");
  if (clip.model.empty()) clip.model = text_of(tags, "AppleProappsModelname");
  for (const char* key : {"Encoder", "UniqueCameraModel"}) {
    // Tested before each key, so an empty Encoder lets UniqueCameraModel have its turn, and a
    // model found earlier ends the search.
    if (!clip.model.empty()) break;
    auto [make, model] = split_encoder_name(text_of(tags, key));
    if (clip.make.empty()) clip.make = std::move(make);
    clip.model = std::move(model);
  }

  if (!clip.tz_offset) {
    const std::string created = text_of(tags, "CreationDate");
    if (auto zone = created.size() >= 19 ? tz_of(created) : std::nullopt) {
      // Time and zone are replaced together from one text, so the stored offset belongs to the
      // stored time.
      clip.captured = camera_time_of(created);
      clip.tz_offset = std::move(zone);
    }
  }

  clip.lat = number_of(tags, "GPSLatitude");
  clip.lon = number_of(tags, "GPSLongitude");
  if (!clip.lat || !clip.lon) {
    if (auto pair = parse_gps_coordinates(text_of(tags, "GPSCoordinates"))) std::tie(clip.lat, clip.lon) = *pair;
  }
  // Half a position would stop the telemetry and embedded-GPS lookups, which look only at the
  // latitude, and give the page a point it can't place.
  if (!clip.lat || !clip.lon) clip.lat = clip.lon = std::nullopt;

  if (clip.raw_format == "CinemaDNG" && clip.lat && on_whole_minutes(*clip.lat) && on_whole_minutes(*clip.lon)) {
    // The pair is saved before the position is cleared; clearing it lets later sources, such as a
    // proxy, supply a finer one.
    clip.rough_gps = std::pair{*clip.lat, *clip.lon};
    clip.lat = clip.lon = std::nullopt;
  }
}

void fill_from_proxy(ClipInfo& clip, const ClipInfo& proxy) {
  // The zone follows the time, so a clip with its own time never gets the proxy's offset.
  if (!clip.captured) {
    clip.captured = proxy.captured;
    clip.tz_offset = proxy.tz_offset;
  }
  if (!clip.timecode) clip.timecode = proxy.timecode;
  if (!(clip.duration_sec > 0)) clip.duration_sec = proxy.duration_sec;
  if (clip.fps_num == 0) {
    clip.fps_num = proxy.fps_num;
    clip.fps_den = proxy.fps_den;
  }
  if (clip.frames == 0) clip.frames = proxy.frames;
  if (clip.make.empty()) clip.make = proxy.make;
  if (clip.model.empty()) clip.model = proxy.model;
  if (clip.serial.empty()) clip.serial = proxy.serial;
  // Testing the latitude is enough as long as both coordinates are set or cleared together, as the
  // merge above leaves them.
  if (!clip.lat) {
    clip.lat = proxy.lat;
    clip.lon = proxy.lon;
  }
  if (!clip.has_audio && proxy.has_audio) {
    clip.has_audio = true;
    clip.audio_channels = proxy.audio_channels;
    clip.audio_rate = proxy.audio_rate;
  }
}

}  // namespace quenwick_lib
