/*
 * Builds a clip's record in layers: ffprobe's JSON first, then a sound file's recorder metadata,
 * then the format's tags, and last the sidecar, whose values replace earlier ones. Time code goes
 * the other way: the first source that has one keeps it. The member readers turn a missing value
 * into an empty text or 0, which later steps take as a sign to try the next source. `probe_any`
 * stands in front of `probe_clip` for folders of frames and for raw clips ffprobe can't read.
 * `video_codec` and `frame_total` make an ffprobe run of their own and report failure as an empty
 * text or 0.
 */
#include "lib/clips/clip_probe.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "lib/clips/clip_dates.hpp"
#include "lib/json_values.hpp"
#include "lib/utf8.hpp"
#include "platform/process.hpp"
#include "platform/unicode.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/files.hpp"
#include "vedezad/frame_sequence.hpp"

namespace quenwick_lib {

namespace {

namespace fs = std::filesystem;

// A sidecar is a few kilobytes; a larger file of that name isn't one.
constexpr std::uint64_t kSidecarLimit = 4 << 20;

// The whole text must be one number. "29.97" stops at the dot and gives nothing, as does a value
// too large for T. The "+" is taken off by hand because from_chars doesn't accept one.
template <class T>
std::optional<T> unsigned_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Clamps where a plain cast would wrap: 4294967296 becomes 4294967295, not 0.
std::uint32_t saturated(std::uint64_t v) {
  return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(v);
}

// For members that ffprobe writes as JSON numbers, such as the width. It writes "nb_frames" and
// "sample_rate" as texts, which go through `text_member` and `unsigned_of` instead. A missing,
// negative or fractional value reads as 0.
std::uint64_t int_member(const Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key)) return 0;
  const Json& v = o[key];
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

// Goes one level down for each key, so {"format", "tags", "timecode"} reads a nested text. A gap
// at any level gives an empty text, which callers treat as not there.
std::string text_member(const Json& o, std::initializer_list<const char*> keys) {
  const Json* at = &o;
  for (const char* k : keys) {
    if (!at->is_object() || !at->contains(k)) return std::string();
    at = &(*at)[k];
  }
  return vstr(*at);
}

// Halves away from zero; negative gives 0, beyond 64 bits the largest value.
std::uint64_t rounded(double v) {
  // Written as a negation so that NaN gives 0 too.
  if (!(v > 0)) return 0;
  double r = std::round(v);
  // As a double this literal is 2^64, so any value below it fits the cast; converting a larger one
  // would be undefined.
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

// Eight hex digits as four bytes, frames first and hours last, so the output runs backwards:
// "15304510" has the bytes 15, 30, 45, 10 and gives "10:45:30:15".
std::optional<std::string> ltc_timecode(std::string_view v) {
  if (v.size() != 8) return std::nullopt;
  unsigned b[4];
  for (int i = 0; i < 4; ++i) {
    auto [end, ec] = std::from_chars(v.data() + 2 * i, v.data() + 2 * i + 2, b[i], 16);
    // The end is checked because "1g" parses as 1 and stops after one character.
    if (ec != std::errc() || end != v.data() + 2 * i + 2) return std::nullopt;
  }
  // Drops the flag bits that LTC keeps above the tens: two bits of tens count for frames and
  // hours, three for seconds and minutes. A frame byte of 0x55 is thus 5 % 4 = 1 ten and 5 ones,
  // 15.
  auto bcd = [](unsigned x, unsigned tens_mask) { return ((x / 16) % tens_mask) * 10 + x % 16; };
  return fmt::format("{:02}:{:02}:{:02}:{:02}", bcd(b[3], 4), bcd(b[2], 8), bcd(b[1], 8), bcd(b[0], 4));
}

// The first sidecar beside the clip: "<stem>", at most four more characters, ".xml", any case.
std::optional<std::string> sidecar_text(const fs::path& clip) {
  const std::string stem = quenwick_base::ascii_lower(clip.stem().string());
  const auto folder = clip.parent_path();
  if (stem.empty() || folder.empty()) return std::nullopt;
  // The handle closes the folder on whichever return is taken.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = quenwick_base::ascii_lower(e->d_name);
    // The 8 is four extra characters plus ".xml": for the stem "c0001", "c0001m01.xml" has 12
    // characters, within the 13 allowed.
    if (!name.ends_with(".xml") || !name.starts_with(stem) || name.size() > stem.size() + 8) continue;
    quenwick_base::ReadOptions options;
    options.limit = kSidecarLimit;
    // Opened by the name as the folder gives it; the lower-case copy may not exist on a
    // case-sensitive file system.
    auto text = quenwick_base::read_file(folder / e->d_name, options);
    // The first match decides: if it can't be read or isn't UTF-8, no other candidate is tried.
    if (!text || !valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
  }
  return std::nullopt;
}

// ffprobe's JSON of the clip's format and streams: the one run a probe makes.
std::expected<Json, std::string> probe_json(const fs::path& ffprobe, const fs::path& clip) {
  auto run = platform::run_process(
      {ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", clip.string()}});
  if (!run) return std::unexpected(run.error().text);
  // ffprobe's own message goes into the error; it can hold any bytes, hence the lossy conversion.
  if (!run->succeeded())
    return std::unexpected(fmt::format("ffprobe couldn't read {}: {}", clip.string(),
                                       platform::trim_white_space(lossy_utf8(run->err))));
  auto doc = quenwick_json::parse(run->out);
  if (!doc) return std::unexpected(std::string("ffprobe couldn't read this file"));
  return std::move(*doc);
}

// Returns a copy, and an empty array when there are no streams, so callers can loop without a
// check.
Json streams_of(const Json& doc) {
  return doc.is_object() && doc.contains("streams") && doc["streams"].is_array() ? doc["streams"] : Json::array();
}

// Frame `n` of a day at `nominal` frames a second as "HH:MM:SS:FF", drop-frame counted with
// ";" at 30 and 60 when `drop_frame`.
std::string timecode_of_frame(std::uint64_t n, std::uint64_t nominal, bool drop_frame) {
  char separator = ':';
  if (drop_frame && (nominal == 30 || nominal == 60)) {
    // Drop-frame counting skips `d` frame numbers at each minute except every tenth. At 30 that
    // leaves 1798 frames in a short minute and 17982 in ten minutes. Frame 1799 is "00:00:59;29";
    // frame 1800 gets 2 added and becomes "00:01:00;02"; frame 17982 gets 18 added and becomes
    // "00:10:00;00".
    const std::uint64_t d = nominal == 30 ? 2 : 4;
    const std::uint64_t per_ten_minutes = nominal * 600 - 9 * d;
    const std::uint64_t per_minute = nominal * 60 - d;
    const std::uint64_t q = n / per_ten_minutes, r = n % per_ten_minutes;
    n += 9 * d * q;
    // The first minute of a block is `d` frames longer, so `d` is taken off before dividing. The
    // test keeps the unsigned subtraction from wrapping.
    if (r > d) n += d * ((r - d) / per_minute);
    separator = ';';
  }
  // `nominal` must not be 0 here; `apply_sound` checks that before calling.
  return fmt::format("{:02}:{:02}:{:02}{}{:02}", (n / nominal / 3600) % 24, (n / nominal / 60) % 60, (n / nominal) % 60,
                     separator, n % nominal);
}

// The first words of recorders' originator texts that name their maker.
bool recorder_maker(std::string_view word) {
  static constexpr std::string_view kMakers[] = {"sound", "zoom",     "tascam", "aaton",  "zaxcom",
                                                  "deity", "tentacle", "sony",   "roland", "marantz"};
  const std::string low = quenwick_base::ascii_lower(word);
  return std::find(std::begin(kMakers), std::end(kMakers), low) != std::end(kMakers);
}

// (make, model) of an originator text: "Sound Devices 833" → ("Sound Devices", "833"),
// "ZOOM F8n Pro" → ("ZOOM", "F8n Pro"); anything else all model.
std::pair<std::string, std::string> originator_names(const std::string& originator) {
  const auto space = originator.find(' ');
  if (space == std::string::npos) return {"", originator};
  const std::string first = originator.substr(0, space), rest = originator.substr(space + 1);
  if (!recorder_maker(first)) return {"", originator};
  // "Sound" is half of a two-word make, so the split moves to the second blank; without one the
  // text stays all model.
  if (quenwick_base::ascii_lower(first) != "sound") return {first, rest};
  const auto second = rest.find(' ');
  if (second == std::string::npos) return {"", originator};
  return {first + " " + rest.substr(0, second), rest.substr(second + 1)};
}

}  // namespace

// Refusing zeros lets callers divide by the rate. ffprobe writes "0/0" for a rate it doesn't know,
// which gives nothing here.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_rate(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto num = unsigned_of<std::uint32_t>(text.substr(0, slash));
  auto den = unsigned_of<std::uint32_t>(text.substr(slash + 1));
  if (!num || !den || *num == 0 || *den == 0) return std::nullopt;
  return std::pair{*num, *den};
}

std::optional<std::string> xml_attr(std::string_view xml, std::string_view element, std::string_view attribute) {
  auto start = xml.find(fmt::format("<{} ", element));
  if (start == std::string_view::npos) return std::nullopt;
  auto close = xml.find('>', start);
  if (close == std::string_view::npos) return std::nullopt;
  // The search stays inside this one tag, so an attribute of a later element can't be taken for a
  // missing one.
  std::string_view tag = xml.substr(start, close - start);
  const std::string key = fmt::format("{}=\"", attribute);
  auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto from = at + key.size();
  auto quote = tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  // An attribute that is present but empty gives an empty text, not nothing.
  return std::string(tag.substr(from, quote - from));
}

// `clip.duration_sec` must be set before the call, as the frame count is made from it. The capture
// time, time code, make and model change only when the recorder gave something for them; the other
// fields are written either way.
void apply_sound(ClipInfo& clip, const sound::Bwf& bwf) {
  if (bwf.captured) clip.captured = bwf.captured;
  const auto [num, den] = bwf.timecode_rate.value_or(std::pair<std::uint32_t, std::uint32_t>{25, 1});
  if (bwf.time_reference && bwf.sample_rate != 0) {
    // The whole rate the time code counts in: 30000/1001 gives 30. A rate below one half rounds to
    // 0 and gets no time code.
    const auto nominal = static_cast<std::uint64_t>(std::round(static_cast<double>(num) / den));
    if (nominal != 0) {
      using u128 = unsigned __int128;
      // Samples since midnight turned into frames: 172800000 samples at 48000 Hz and 25/1 are
      // 90000 frames, "01:00:00:00". The 64-bit count times the rate can pass 64 bits, so the
      // product is taken in 128.
      const u128 n = static_cast<u128>(*bwf.time_reference) * num / (static_cast<u128>(bwf.sample_rate) * den);
      // The remainder keeps the frame within one day, which also makes it fit 64 bits.
      clip.timecode = timecode_of_frame(static_cast<std::uint64_t>(n % (nominal * 86400)), nominal, bwf.drop_frame);
    }
  }
  clip.fps_num = num;
  clip.fps_den = den;
  clip.frames = rounded(num * clip.duration_sec / den);
  if (!bwf.originator.empty()) std::tie(clip.make, clip.model) = originator_names(bwf.originator);
  clip.reel = bwf.tape;
  clip.scene = bwf.scene;
  clip.take = bwf.take;
  clip.sound_note = bwf.note;
  clip.circled = bwf.circled;
  clip.tracks = bwf.track_names;
}

std::expected<ClipInfo, std::string> probe_clip(const fs::path& ffprobe, const fs::path& clip) {
  auto doc = probe_json(ffprobe, clip);
  if (!doc) return std::unexpected(doc.error());
  // `video` and `audio` below point into this copy, so it must stay alive and unchanged until the
  // record is done.
  const Json streams = streams_of(*doc);
  const Json* video = nullptr;
  std::vector<const Json*> audio;
  for (const auto& s : streams) {
    const std::string type = text_member(s, {"codec_type"});
    if (type == "video" && !video) {
      // Cover art is reported as a video stream too; without this test a sound file with a picture
      // would pass for a video.
      bool cover = s.contains("disposition") && s["disposition"].is_object() &&
                   s["disposition"].contains("attached_pic") && s["disposition"]["attached_pic"] == 1;
      if (!cover) video = &s;
    }
    if (type == "audio") audio.push_back(&s);
  }
  const std::string ext = vedezad::ext_of(clip);
  // Sound without video is accepted for these two extensions alone; other sound files end in the
  // error below.
  const bool sound = !video && (ext == "wav" || ext == "bwf") && !audio.empty();
  if (!video && !sound) return std::unexpected(fmt::format("{} has no video stream", clip.string()));

  ClipInfo info;
  info.path = clip.string();
  info.file_name = lossy_utf8(clip.filename().string());
  info.duration_sec = quenwick_base::decimal_of(text_member(*doc, {"format", "duration"})).value_or(0.0);
  info.has_audio = !audio.empty();
  std::uint64_t channels = 0;
  // Each count is capped before it is added, so the 64-bit sum can't be pushed over by one absurd
  // value.
  for (const Json* a : audio) channels += std::min<std::uint64_t>(int_member(*a, "channels"), UINT32_MAX);
  info.audio_channels = saturated(channels);
  if (!audio.empty()) info.audio_rate = unsigned_of<std::uint32_t>(text_member(*audio[0], {"sample_rate"})).value_or(0);
  info.audio_only = sound;
  if (sound) {
    if (auto bwf = sound::read_bwf(clip)) {
      apply_sound(info, *bwf);
    } else {
      // The same 25/1 that `apply_sound` uses when the recorder names no rate.
      info.fps_num = 25;
      info.fps_den = 1;
      info.frames = rounded(25.0 * info.duration_sec);
    }
  } else {
    info.codec = text_member(*video, {"codec_name"});
    info.width = saturated(int_member(*video, "width"));
    info.height = saturated(int_member(*video, "height"));
    auto rate = parse_rate(text_member(*video, {"r_frame_rate"}));
    if (!rate) rate = parse_rate(text_member(*video, {"avg_frame_rate"}));
    if (rate) std::tie(info.fps_num, info.fps_den) = *rate;
    // A count that ffprobe leaves out becomes 0, which the last step fills from the duration.
    info.frames = unsigned_of<std::uint64_t>(text_member(*video, {"nb_frames"})).value_or(0);
    if (auto tc = text_member(*video, {"tags", "timecode"}); !tc.empty()) info.timecode = tc;
  }
  // The time code may sit on another stream, such as the separate time code track of a QuickTime
  // file; the format's tags are tried after the streams.
  if (!info.timecode) {
    for (const auto& s : streams)
      if (auto tc = text_member(s, {"tags", "timecode"}); !tc.empty()) {
        info.timecode = tc;
        break;
      }
  }
  if (!info.timecode)
    if (auto tc = text_member(*doc, {"format", "tags", "timecode"}); !tc.empty()) info.timecode = tc;
  // These come after `apply_sound`, so tags that are present replace the names from the
  // originator.
  if (auto v = text_member(*doc, {"format", "tags", "company_name"}); !v.empty()) info.make = v;
  if (auto v = text_member(*doc, {"format", "tags", "product_name"}); !v.empty()) info.model = v;
  if (auto v = camera_time_of(text_member(*doc, {"format", "tags", "creation_time"}))) info.captured = v;

  if (auto xml = sidecar_text(clip)) {
    // The length is checked first because `substr(19)` throws on a shorter text.
    // "2024-03-05T10:20:30+09:00" gives the time from its first 19 characters and the zone from
    // the rest.
    if (auto v = xml_attr(*xml, "CreationDate", "value"); v && v->size() >= 19) {
      info.captured = camera_time_of(*v);
      info.tz_offset = tz_of(std::string_view(*v).substr(19));
    }
    // Only what the sidecar names replaces the names: one without a Device element (or with an
    // empty attribute) keeps what ffprobe or the recorder's originator gave.
    for (auto [attribute, field] : {std::pair{"manufacturer", &info.make}, std::pair{"modelName", &info.model},
                                    std::pair{"serialNo", &info.serial}})
      if (auto v = xml_attr(*xml, "Device", attribute); v && !v->empty()) *field = std::move(*v);
    // Replaces ffprobe's count when it reads as a number; otherwise that count stays.
    if (auto v = xml_attr(*xml, "Duration", "value"))
      if (auto n = unsigned_of<std::uint64_t>(*v)) info.frames = *n;
    if (!info.timecode)
      if (auto v = xml_attr(*xml, "LtcChange", "value")) info.timecode = ltc_timecode(*v);
  }
  // Comes last so that a count from any source wins. Ten seconds at 30000/1001 are 299.7 frames,
  // rounded to 300.
  if (info.frames == 0 && info.fps_num != 0)
    info.frames = rounded(info.fps_num * info.duration_sec / info.fps_den);
  return info;
}

// Takes the first stream of type video, a cover picture included, where `probe_clip` passes those
// over.
std::string video_codec(const fs::path& ffprobe, const fs::path& clip) {
  auto doc = probe_json(ffprobe, clip);
  if (!doc) return {};
  // The JSON form leaves out a codec that ffprobe can't name, where its plain form would
  // print "unknown": so an unnamed codec reads as empty, as callers expect.
  for (const auto& s : streams_of(*doc))
    if (text_member(s, {"codec_type"}) == "video")
      return std::string(platform::trim_white_space(text_member(s, {"codec_name"})));
  return {};
}

std::uint64_t frame_total(const fs::path& ffprobe, const fs::path& clip) {
  // Selecting "v:0" makes the first listed stream the first video stream. The exit status isn't
  // looked at: output that doesn't parse becomes an empty object, which has no streams and gives
  // 0.
  auto run = platform::run_process({ffprobe,
                                    {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "stream=nb_frames,r_frame_rate:format=duration", "-of", "json", clip.string()}});
  if (!run) return 0;
  const Json doc = quenwick_json::parse(run->out).value_or(Json::object());
  const Json streams = streams_of(doc);
  if (streams.empty()) return 0;
  if (auto n = unsigned_of<std::uint64_t>(text_member(streams[0], {"nb_frames"})); n && *n > 0) return *n;
  const double duration = quenwick_base::decimal_of(text_member(doc, {"format", "duration"})).value_or(0.0);
  const auto rate = parse_rate(text_member(streams[0], {"r_frame_rate"}));
  if (!rate) return 0;
  // Cut off, not rounded as in `probe_clip`: ten seconds at 30000/1001 give 299 here.
  const double frames = std::trunc(duration * rate->first / rate->second);
  if (!(frames > 0)) return 0;
  return frames >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(frames);
}

std::expected<ClipInfo, std::string> probe_any(const fs::path& ffprobe, const fs::path& clip) {
  std::error_code ec;
  // With the error code this doesn't throw; a path that can't be examined counts as no folder and
  // goes on to ffprobe, whose error is returned.
  if (fs::is_directory(clip, ec)) {
    auto sequence = vedezad::frame_sequence(clip);
    if (!sequence) return std::unexpected(fmt::format("{} isn't a clip", clip.string()));
    ClipInfo info;
    info.path = clip.string();
    info.file_name = lossy_utf8(clip.filename().string());
    info.raw_format = sequence->format;
    info.frames = sequence->frames.size();
    return info;
  }
  auto probed = probe_clip(ffprobe, clip);
  if (probed) return probed;
  const std::string ext = vedezad::ext_of(clip);
  // For other extensions ffprobe's error stands.
  if (ext != "braw" && ext != "r3d" && ext != "nev" && ext != "crm") return probed;
  ClipInfo info;
  info.path = clip.string();
  info.file_name = lossy_utf8(clip.filename().string());
  return info;
}

}  // namespace quenwick_lib
