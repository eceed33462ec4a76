// What ffprobe tells about one clip or sound file: one ffprobe run with JSON output, the
// Broadcast WAV and iXML metadata of sound files, and the camera sidecar (the XML file that Sony
// cameras write beside a clip) overriding dates, camera names, frame count and time code. One
// ffprobe process per clip; blocking, so callers run it on the blocking pool. Nothing is
// written anywhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/clips/clip_record.hpp"
#include "sound/bwf.hpp"

namespace quenwick_lib {

// "30000/1001" as (30000, 1001); both sides unsigned 32-bit decimals (an optional "+"), neither 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_rate(std::string_view text);

// The value of `attribute` in the first opening tag of `element` ("<element " with the blank),
// found by plain text search, as it stands.
std::optional<std::string> xml_attr(std::string_view xml, std::string_view element, std::string_view attribute);

// A sound file's record takes what its recorder wrote: the origination time, the time code of
// its time reference (at the iXML rate, else 25/1; drop frame at 30 and 60 when flagged), that
// rate with the frame count of `duration_sec`, the make and model of the originator ("Sound
// Devices 833", "ZOOM F8n Pro"; a text without a recorder maker's first word is all model),
// and reel, scene, take, note, circled take and track names from the iXML.
void apply_sound(ClipInfo& clip, const sound::Bwf& bwf);

// The clip record from one ffprobe run and the clip's sidecar. Errors: the system's text when
// ffprobe can't start, "ffprobe couldn't read {}: {}", "ffprobe couldn't read this file",
// "{} has no video stream".
std::expected<ClipInfo, std::string> probe_clip(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The codec name of the file's first video stream as ffprobe names it, trimmed; empty when
// ffprobe can't start, fails, or names none (as for ARRIRAW in MXF).
std::string video_codec(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The frame count of the file's first video stream: its "nb_frames" when above 0, else the
// format's duration times the stream's "r_frame_rate", truncated; 0 when neither is known.
std::uint64_t frame_total(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

// The record of anything the clip scan lists: a folder of frames gives its raw format and frame
// count ("{} isn't a clip" for another folder); a file is probed, and a raw clip (braw, r3d,
// nev, crm) that ffprobe can't read still gives a record of its path and name, for the raw
// clip helper and the proxy to fill.
std::expected<ClipInfo, std::string> probe_any(const std::filesystem::path& ffprobe, const std::filesystem::path& clip);

}  // namespace quenwick_lib
