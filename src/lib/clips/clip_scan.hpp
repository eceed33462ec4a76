// The clip scan: the folders and files the page hands over become one record per clip. It
// collects the clips, leaves out twins and empty files, probes each clip with ffprobe, merges
// one ExifTool batch over all of them, lets ARRI's art-cmd, the RAW clip helper and their proxies
// fill raw clips, reads the drone telemetry beside the clips and last looks for GPS positions
// inside the clips still without one. "scan-progress" and "scan-skipped" tell the page how it goes.
//
// A clip that can't be read is a "scan-skipped" note, never a failed scan; the scan fails as a
// whole only for a bad target or a missing ffprobe. Every path handed to a tool is absolute
// (the targets are, and the rest comes from listing them); a path ExifTool can't be handed
// unchanged stays out of its runs and keeps what ffprobe gave. Nothing is written, and nothing
// is kept between scans: several may run at once.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/clips/clip_record.hpp"

namespace quenwick_lib {

// The scan of `targets`, which must have passed `abs_paths`. Blocks while the tools run: call
// it on the blocking pool. The error is `media_tool`'s text when there is no ffprobe.
std::expected<std::vector<ClipInfo>, std::string> scan_videos(App& app, const std::vector<std::string>& targets);

}  // namespace quenwick_lib
