/*
 * Runs the raw helper as a child process, turns its printed answer into JSON or an error text, and
 * merges a clip description into a record. Lookups in the answer go through `member`, which gives
 * a null value for whatever is absent, so later steps only test for empty or missing results. In
 * `fill_from_decoder` the order matters: the rate is settled before the duration and the recording
 * rate are worked out from it, and the time code is read before it can lend its seconds to the
 * capture time.
 */
#include "lib/clips/vedezad_link.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lib/clips/clip_dates.hpp"
#include "lib/clips/clip_tags.hpp"
#include "lib/json_values.hpp"
#include "lib/still_pairs.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "platform/tools.hpp"
#include "quenwick_base/ascii.hpp"
#include "vedezad/timecode.hpp"

namespace quenwick_lib {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kAnyExecute = S_IXUSR | S_IXGRP | S_IXOTH;

// The last line of the output that begins with "{" after white space; empty when none does.
std::string_view answer_line(std::string_view out) {
  // The lines are views into `out`, and so is the result, so the caller must keep that text alive
  // while it uses the answer.
  std::vector<std::string_view> lines;
  // The `<=` lets empty output, or the end after a final newline, count as one empty line;
  // stepping to `nl + 1` then ends the loop.
  for (std::size_t at = 0; at <= out.size();) {
    const auto nl = std::min(out.find('\n', at), out.size());
    std::string_view line = out.substr(at, nl - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    at = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it)
    if (quenwick_base::trim(*it).starts_with('{')) return *it;
  return {};
}

// The result refers into `o` or to the shared null, so lookups can be chained through a missing
// object, as with "metadata", but `o` must outlive it.
const Json& member(const Json& o, const char* key) {
  static const Json none;
  return o.is_object() && o.contains(key) ? o[key] : none;
}

// A non-zero unsigned integer of the answer.
std::optional<std::uint64_t> count_of(const Json& o, const char* key) {
  const Json& v = member(o, key);
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() == 0) return std::nullopt;
  return v.get<std::uint64_t>();
}

// Clamps where a plain cast would wrap: 4294967296 becomes 4294967295, not 0.
std::uint32_t u32(std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max())); }

std::optional<double> decimal(const std::string& text) { return quenwick_base::decimal_of(quenwick_base::trim(text)); }

// The rate the camera recorded at, from the metadata: numerator over denominator when both are
// above 0, else "record_framerate".
std::optional<double> recording_rate(const Json& metadata) {
  const auto num = decimal(vstr(member(metadata, "record_framerate_numerator")));
  const auto den = decimal(vstr(member(metadata, "record_framerate_denominator")));
  if (num && den && *num > 0 && *den > 0) return *num / *den;
  return decimal(vstr(member(metadata, "record_framerate")));
}

// Drops separators, so "2024-08-15" becomes "20240815".
std::string digits_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Cameras name clips A001_08151423_C001: month, day, hour and minute of the recording. With the
// date recorded (YYYYMMDD) whose month and day agree, that is the capture time, to the second
// where the clip's time code agrees on the hour and minute.
std::optional<std::string> time_from_clip_name(const Json& metadata, const std::string& timecode) {
  // For example, "20240815" with "A001_08151423_C001" matches on 0815 and gives 14:23; a time code
  // of 14:23:07:10 adds the seconds, making "142307".
  const std::string date = digits_of(vstr(member(metadata, "date_recorded")));
  if (date.size() != 8) return std::nullopt;
  const std::string clip_number = vstr(member(metadata, "clip_number"));
  std::optional<std::string_view> stamp;
  // The first piece of eight digits decides: if its month and day disagree with the date, later
  // pieces aren't tried. The exit test comes after the check so that the last piece is looked at
  // too.
  for (std::string_view rest(clip_number);;) {
    const auto cut = rest.find('_');
    const std::string_view piece = rest.substr(0, cut);
    if (piece.size() == 8 && all_digits(piece)) {
      stamp = piece;
      break;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (!stamp || stamp->substr(0, 4) != std::string_view(date).substr(4, 4)) return std::nullopt;
  const std::string_view hour = stamp->substr(4, 2), minute = stamp->substr(6, 2);
  std::string second = "00";
  // The form is tested first because `substr` throws when its start lies past the end of a short
  // text.
  if (vedezad::looks_like_timecode(timecode) && timecode.substr(0, 2) == hour && timecode.substr(3, 2) == minute)
    second = timecode.substr(6, 2);
  return date_time_from_parts(date, fmt::format("{}{}{}", hour, minute, second));
}

// "+05:30": local minus UTC in quarter hours, within 14 hours either way.
std::optional<std::string> zone_of(const std::string& local, const std::string& utc) {
  const auto l = clock_seconds(local), u = clock_seconds(utc);
  if (!l || !u) return std::nullopt;
  // Rounding absorbs small differences between the two clocks: 19790 seconds is 21.99 quarters, so
  // 22, which is 19800 seconds or "+05:30".
  const double quarters = std::round(static_cast<double>(*l - *u) / 900.0);
  const auto offset = static_cast<std::int64_t>(quarters) * 900;
  if (offset < -50'400 || offset > 50'400) return std::nullopt;
  // The sign is printed apart, so the minutes are taken as positive; otherwise the remainder of a
  // negative offset would carry its own minus.
  const std::int64_t minutes = std::abs(offset) / 60;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// "10 minutes", "1 minute", "0.2 seconds".
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 60'000 == 0) return fmt::format("{} minute{}", limit.count() / 60'000, limit.count() == 60'000 ? "" : "s");
  return fmt::format("{:g} seconds", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

// An absent format equals none of these names, so it gives false.
bool helper_reads(const std::optional<std::string>& raw_format) {
  return raw_format == "RED R3D" || raw_format == "Nikon N-RAW" || raw_format == "Blackmagic RAW";
}

std::optional<fs::path> vedezad_tool(const std::optional<fs::path>& resources) {
  if (!resources) return std::nullopt;
  const fs::path helper = *resources / "vedezad" / "quenwick-vedezad";
  struct stat st {};
  if (::stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // `stat` follows a link but `lstat` describes the link itself. As `chmod` follows links too,
  // this second look keeps it from altering a linked file's target.
  struct stat own {};
  if ((st.st_mode & kAnyExecute) == 0 && ::lstat(helper.c_str(), &own) == 0 && S_ISREG(own.st_mode))
    (void)::chmod(helper.c_str(), 0755);
  return helper;
}

std::optional<fs::path> vedezad_tool() { return vedezad_tool(platform::resources_dir()); }

std::expected<Json, std::string> vedezad_run(const fs::path& helper, const std::vector<std::string>& args,
                                             std::chrono::milliseconds limit) {
  platform::ProcessRequest request{helper, args};
  request.time_limit = limit;
  auto run = platform::run_process(request);
  if (!run) return std::unexpected(fmt::format("Couldn't start the raw decoder: {}", run.error().text));
  if (run->timed_out)
    return std::unexpected(fmt::format("The raw decoder didn't finish within {}, so it was stopped.", limit_text(limit)));
  // Kept in a named variable because `answer_line` returns a view into it.
  const std::string out = lossy_utf8(run->out);
  auto answer = quenwick_json::parse(answer_line(out), false);
  if (!answer)
    return std::unexpected(fmt::format("The raw decoder gave no answer. {}", quenwick_base::trim(lossy_utf8(run->err))));
  if (member(*answer, "ok") == true) return std::move(*answer);
  return std::unexpected(vstr(member(*answer, "error")));
}

void fill_from_decoder(ClipInfo& clip, const Json& info) {
  const auto width = count_of(info, "width"), height = count_of(info, "height");
  // Size is taken only as a pair, so a width from one source never joins a height from another.
  if (width && height) {
    clip.width = u32(*width);
    clip.height = u32(*height);
  }
  if (auto frames = count_of(info, "frames")) clip.frames = *frames;

  const auto num = count_of(info, "fpsNum"), den = count_of(info, "fpsDen");
  const Json& fps = member(info, "fps");
  if (num && den) {
    clip.fps_num = u32(*num);
    clip.fps_den = u32(*den);
  } else if (fps.is_number()) {
    if (auto snapped = snap_rate(fps.get<double>())) std::tie(clip.fps_num, clip.fps_den) = *snapped;
  }
  // Works on the merged record, so either value may come from the earlier scan: 240 frames at
  // 24000/1001 last 10.01 seconds.
  if (clip.frames != 0 && clip.fps_num != 0)
    clip.duration_sec = static_cast<double>(clip.frames) * static_cast<double>(clip.fps_den) / static_cast<double>(clip.fps_num);

  const std::string timecode = vstr(member(info, "timecode"));
  if (vedezad::looks_like_timecode(timecode)) clip.timecode = timecode;

  using Field = std::pair<const char*, std::string*>;
  for (auto [key, field] : {Field{"make", &clip.make}, Field{"model", &clip.model}, Field{"serial", &clip.serial}}) {
    const std::string v = vstr(member(info, key));
    if (field->empty() && !v.empty()) *field = v;
  }
  if (!clip.reel)
    if (std::string reel = vstr(member(info, "reel")); !reel.empty()) clip.reel = std::move(reel);
  if (member(info, "hasAudio") == true) clip.has_audio = true;

  const Json& metadata = member(info, "metadata");
  // A recording rate of 48 on a 24 clip is noted, while 23.976 against 24 is within the tolerance
  // and is not.
  if (auto rate = recording_rate(metadata); rate && *rate > 0 && clip.fps_num != 0) {
    const double clip_rate = static_cast<double>(clip.fps_num) / static_cast<double>(clip.fps_den ? clip.fps_den : 1);
    if (std::abs(*rate - clip_rate) > 0.5) clip.record_fps = std::round(*rate * 1000.0) / 1000.0;
  }

  auto local = date_time_from_parts(vstr(member(info, "localDate")), vstr(member(info, "localTime")));
  if (!local) local = time_from_clip_name(metadata, timecode);
  if (!local) return;
  // The zone is worked out before `local` is moved into the record below.
  if (auto utc = date_time_from_parts(vstr(member(info, "gmtDate")), vstr(member(info, "gmtTime"))))
    if (auto zone = zone_of(*local, *utc)) clip.tz_offset = std::move(zone);
  clip.captured = std::move(local);
}

}  // namespace quenwick_lib
