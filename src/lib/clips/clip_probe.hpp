// What ffprobe tells about one clip or sound file, with the camera sidecar (the XML file that
// Sony cameras write beside a clip) overriding dates, camera names, frame count and timecode.
// One ffprobe process per clip; blocking, so callers run it on the blocking pool. Nothing is
// written anywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenwick_lib {

// The clip facts a probe gives. Texts empty and numbers 0 when unknown.
struct ClipInfo {
  std::string path;
  std::string file_name;
  std::string codec;  // of the video stream; never sent to the page
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::uint32_t fps_num = 0;
  std::uint32_t fps_den = 0;
  std::uint64_t frames = 0;
  std::optional<std::string> timecode;
  double duration_sec = 0.0;
  bool has_audio = false;
  std::uint64_t audio_channels = 0;
  std::uint32_t audio_rate = 0;
  bool audio_only = false;  // a sound file (wav or bwf with audio and no video)
  std::string make;
  std::string model;
  std::string serial;
  std::optional<std::string> captured;   // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::string> tz_offset;  // "+02:00"
};

// "30000/1001" as (30000, 1001); both sides unsigned 32-bit decimals (an optional "+"), neither 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_rate(std::string_view text);

// The value of `attribute` in the first opening tag of `element` ("<element " with the blank),
// found by plain text search, as it stands.
std::optional<std::string> xml_attr(std::string_view xml, std::string_view element, std::string_view attribute);

// The clip record from one ffprobe run and the clip's sidecar. Errors: the system's text when
// ffprobe can't start, "ffprobe couldn't read {}: {}", "ffprobe couldn't read this file",
// "{} has no video stream".
std::expected<ClipInfo, std::string> probe_clip(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The codec name of the file's first video stream as ffprobe names it, trimmed; empty when
// ffprobe can't start, fails, or names none (as for ARRIRAW in MXF).
std::string video_codec(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The clip record of any clip this program can read. No RAW clip decoder is part of this
// build, so every clip goes through ffprobe.
std::expected<ClipInfo, std::string> probe_any(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

}  // namespace quenwick_lib
