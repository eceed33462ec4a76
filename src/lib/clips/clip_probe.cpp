#include "lib/clips/clip_probe.hpp"

#include <dirent.h>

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

namespace quenwick_lib {

namespace {

// A sidecar is a few kilobytes; a larger file of that name isn't one.
constexpr std::uint64_t kSidecarLimit = 4 << 20;

template <class T>
std::optional<T> unsigned_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::uint64_t int_member(const Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key)) return 0;
  const Json& v = o[key];
  return v.is_number_unsigned() ? v.get<std::uint64_t>() : 0;
}

std::string text_member(const Json& o, std::initializer_list<const char*> keys) {
  const Json* at = &o;
  for (const char* k : keys) {
    if (!at->is_object() || !at->contains(k)) return std::string();
    at = &(*at)[k];
  }
  return vstr(*at);
}

std::uint64_t rounded(double v) {
  if (!(v > 0)) return 0;
  double r = std::round(v);
  if (r >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::string capture_text(std::string_view first19) {
  std::string t(first19);
  for (auto& c : t)
    if (c == '-') c = ':';
  if (auto pos = t.find('T'); pos != std::string::npos) t[pos] = ' ';
  return t;
}

std::optional<std::string> ltc_timecode(std::string_view v) {
  if (v.size() != 8) return std::nullopt;
  unsigned b[4];
  for (int i = 0; i < 4; ++i) {
    auto [end, ec] = std::from_chars(v.data() + 2 * i, v.data() + 2 * i + 2, b[i], 16);
    if (ec != std::errc() || end != v.data() + 2 * i + 2) return std::nullopt;
  }
  auto bcd = [](unsigned x, unsigned tens_mask) { return ((x / 16) % tens_mask) * 10 + x % 16; };
  return fmt::format("{:02}:{:02}:{:02}:{:02}", bcd(b[3], 4), bcd(b[2], 8), bcd(b[1], 8), bcd(b[0], 4));
}

// The first sidecar beside the clip: "<stem>", at most four more characters, ".xml", any case.
std::optional<std::string> sidecar_text(const std::filesystem::path& clip) {
  const std::string stem = quenwick_base::ascii_lower(clip.stem().string());
  const auto folder = clip.parent_path();
  if (stem.empty() || folder.empty()) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = quenwick_base::ascii_lower(e->d_name);
    if (!name.ends_with(".xml") || !name.starts_with(stem) || name.size() > stem.size() + 8) continue;
    quenwick_base::ReadOptions options;
    options.limit = kSidecarLimit;
    auto text = quenwick_base::read_file(folder / e->d_name, options);
    if (!text || !valid_utf8(*text)) return std::nullopt;
    return std::move(*text);
  }
  return std::nullopt;
}

// ffprobe's JSON of the clip's format and streams: the one run a probe makes.
std::expected<Json, std::string> probe_json(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
  auto run = platform::run_process(
      {ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", clip.string()}});
  if (!run) return std::unexpected(run.error().text);
  if (!run->succeeded())
    return std::unexpected(fmt::format("ffprobe couldn't read {}: {}", clip.string(),
                                       platform::trim_white_space(lossy_utf8(run->err))));
  auto doc = quenwick_json::parse(run->out);
  if (!doc) return std::unexpected(std::string("ffprobe couldn't read this file"));
  return std::move(*doc);
}

Json streams_of(const Json& doc) {
  return doc.is_object() && doc.contains("streams") && doc["streams"].is_array() ? doc["streams"] : Json::array();
}

}  // namespace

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
  std::string_view tag = xml.substr(start, close - start);
  const std::string key = fmt::format("{}=\"", attribute);
  auto at = tag.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto from = at + key.size();
  auto quote = tag.find('"', from);
  if (quote == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(from, quote - from));
}

std::expected<ClipInfo, std::string> probe_clip(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
  auto doc = probe_json(ffprobe, clip);
  if (!doc) return std::unexpected(doc.error());
  const Json streams = streams_of(*doc);
  const Json* video = nullptr;
  std::vector<const Json*> audio;
  for (const auto& s : streams) {
    const std::string type = text_member(s, {"codec_type"});
    if (type == "video" && !video) {
      bool cover = s.contains("disposition") && s["disposition"].is_object() &&
                   s["disposition"].contains("attached_pic") && s["disposition"]["attached_pic"] == 1;
      if (!cover) video = &s;
    }
    if (type == "audio") audio.push_back(&s);
  }
  const std::string ext = quenwick_base::ascii_lower(clip.extension().string());
  const bool sound = !video && (ext == ".wav" || ext == ".bwf") && !audio.empty();
  if (!video && !sound) return std::unexpected(fmt::format("{} has no video stream", clip.string()));

  ClipInfo info;
  info.path = clip.string();
  info.file_name = clip.filename().string();
  info.duration_sec = quenwick_base::decimal_of(text_member(*doc, {"format", "duration"})).value_or(0.0);
  info.has_audio = !audio.empty();
  for (const Json* a : audio) info.audio_channels += int_member(*a, "channels");
  if (!audio.empty()) info.audio_rate = unsigned_of<std::uint32_t>(text_member(*audio[0], {"sample_rate"})).value_or(0);
  info.audio_only = sound;
  if (sound) {
    // Broadcast WAV metadata is not read in this build: the rate and count of a sound file
    // follow from its duration at 25 frames per second.
    info.fps_num = 25;
    info.fps_den = 1;
    info.frames = rounded(25.0 * info.duration_sec);
  } else {
    info.codec = text_member(*video, {"codec_name"});
    info.width = int_member(*video, "width");
    info.height = int_member(*video, "height");
    auto rate = parse_rate(text_member(*video, {"r_frame_rate"}));
    if (!rate) rate = parse_rate(text_member(*video, {"avg_frame_rate"}));
    if (rate) std::tie(info.fps_num, info.fps_den) = *rate;
    info.frames = unsigned_of<std::uint64_t>(text_member(*video, {"nb_frames"})).value_or(0);
    if (auto tc = text_member(*video, {"tags", "timecode"}); !tc.empty()) info.timecode = tc;
  }
  if (!info.timecode) {
    for (const auto& s : streams)
      if (auto tc = text_member(s, {"tags", "timecode"}); !tc.empty()) {
        info.timecode = tc;
        break;
      }
  }
  if (!info.timecode)
    if (auto tc = text_member(*doc, {"format", "tags", "timecode"}); !tc.empty()) info.timecode = tc;
  if (auto v = text_member(*doc, {"format", "tags", "company_name"}); !v.empty()) info.make = v;
  if (auto v = text_member(*doc, {"format", "tags", "product_name"}); !v.empty()) info.model = v;
  if (auto v = text_member(*doc, {"format", "tags", "creation_time"}); v.size() >= 19)
    info.captured = capture_text(std::string_view(v).substr(0, 19));

  if (auto xml = sidecar_text(clip)) {
    if (auto v = xml_attr(*xml, "CreationDate", "value"); v && v->size() >= 19) {
      info.captured = capture_text(std::string_view(*v).substr(0, 19));
      info.tz_offset = tz_of(std::string_view(*v).substr(19));
    }
    info.make = xml_attr(*xml, "Device", "manufacturer").value_or("");
    info.model = xml_attr(*xml, "Device", "modelName").value_or("");
    info.serial = xml_attr(*xml, "Device", "serialNo").value_or("");
    if (auto v = xml_attr(*xml, "Duration", "value"))
      if (auto n = unsigned_of<std::uint64_t>(*v)) info.frames = *n;
    if (!info.timecode)
      if (auto v = xml_attr(*xml, "LtcChange", "value")) info.timecode = ltc_timecode(*v);
  }
  if (info.frames == 0 && info.fps_num != 0)
    info.frames = rounded(info.fps_num * info.duration_sec / info.fps_den);
  return info;
}

std::string video_codec(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
  auto doc = probe_json(ffprobe, clip);
  if (!doc) return {};
  // The JSON form leaves out a codec that ffprobe can't name, where its plain form would
  // print "unknown": so an unnamed codec reads as empty, as callers expect.
  for (const auto& s : streams_of(*doc))
    if (text_member(s, {"codec_type"}) == "video")
      return std::string(platform::trim_white_space(text_member(s, {"codec_name"})));
  return {};
}

std::expected<ClipInfo, std::string> probe_any(const std::filesystem::path& ffprobe, const std::filesystem::path& clip) {
  return probe_clip(ffprobe, clip);
}

}  // namespace quenwick_lib
