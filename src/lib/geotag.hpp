// GPS positions written into pictures, or their XMP sidecars, from GPS tracks: ExifTool reads
// the tracks, moves each picture's capture time by the camera's clock offset onto the tracks'
// UTC and writes the position found there. Pictures keep their "_original" backup; sidecars
// are rewritten in place. A picture outside the tracks, or beyond the allowed gap, is simply
// not written; only files that ExifTool names in error lines count as failed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/exiftool.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct GeotagRequest {
  std::vector<std::string> files;  // pictures, or sidecars (paths ending in .xmp)
  std::vector<std::string> gpx;    // the track files
  std::int64_t offset_seconds = 0;  // added to each picture's time to reach the tracks' UTC
  std::uint32_t max_gap_seconds = 0;  // the longest stretch interpolated or extrapolated
};
QW_RECORD(GeotagRequest, files, gpx, offset_seconds, max_gap_seconds)

// "-geosync=" text of an offset: sign, hours (any number), two-digit minutes and seconds.
std::string geosync_text(std::int64_t offset_seconds);

// A track's path as "-geotag" reads it. ExifTool takes the value as a file name, not as a
// file-name format ("%" stays as it is), but expands it as a glob pattern when it holds "*"
// or "?": then every pattern character is escaped, so that only the named file is read.
std::string geotag_track_arg(std::string_view path);

// The tracks, the time rule, the offset and the gap, as ExifTool's options.
std::vector<std::string> geotag_base_args(const GeotagRequest& request);

// The files that error lines of `stderr` name ("Error: … - /path"), in line order.
std::vector<FileProblem> errors_by_file(std::string_view stderr_text);

using EtRun = std::function<std::expected<RunResult, std::string>(const std::vector<std::string>&)>;

// The two runs (pictures, then sidecars) merged into one result. The request's paths must
// have passed `abs_paths` and hold no EIP package, and `gpx` must not be empty. Many files of
// one kind are spread over several runs at once (`spread_over_runs`, `processes` as there),
// judged each and merged in their order; `run` must then take calls from several threads.
std::expected<RunResult, std::string> geotag(const GeotagRequest& request, const EtRun& run = run_et,
                                             unsigned processes = 0);

// The GPS groups of embedded documents among the keys of one object of ExifTool's "-G3"
// answer: "Doc{n}:GPSLatitude" gives (n, "Doc{n}"), in key order.
struct GpsGroup {
  std::uint32_t doc = 0;
  std::string group;
  bool operator==(const GpsGroup&) const = default;
};
std::vector<GpsGroup> embedded_gps_groups(const std::vector<std::string>& keys);

}  // namespace quenwick_lib
