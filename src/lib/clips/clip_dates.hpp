// The texts that tools report about a clip turned into the forms of the clip record: capture
// times, zones, positions and camera makers. All pure functions over texts except
// `embedded_gps`, which asks ExifTool once. None reports an error: what doesn't read gives
// nothing, and the caller keeps what it had.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// Latitude and longitude in decimal degrees.
using LatLon = std::pair<double, double>;

// A capture time "YYYY:MM:DD HH:MM:SS" from separate date and time texts, as the RAW clip
// helper reports them: only their ASCII digits count, at least 8 of the date's and 6 of the
// time's (the rest ignored); the year 1990-2199, the month 1-12, the day 1-31 (not checked
// against the month), the hour up to 23, the minute up to 59, the second up to 60.
std::optional<std::string> date_time_from_parts(std::string_view date, std::string_view time);

// The camera-local time of an ISO-like date-time text ("2024-03-05T10:20:30.000000Z"): its first
// 19 characters with every "-" made ":" and the first "T" a blank; the rest (fractions, zone)
// dropped. Nothing for a text shorter than 19 characters.
std::optional<std::string> camera_time_of(std::string_view text);

// The time-zone suffix of a date-time text, after trimming white space: a trailing "Z" gives
// "+00:00"; a last six characters of sign, two digits, ":" and two digits are given as they
// stand (not range-checked); anything else (+0200, a bare time, an empty text) gives none.
std::optional<std::string> tz_of(std::string_view text);

// A clip's "Encoder" text as (make, model), trimmed: "DJI FC3582" (the first three letters "dji"
// in any case, then a space) gives the make as written and the rest as the model; any other
// text is all model with an empty make; a blank text gives two empty texts.
std::pair<std::string, std::string> split_encoder_name(std::string_view text);

// ExifTool's "GPSCoordinates" text "51.5007 -0.1246 12.3": the first two words (split at white
// space) as decimal numbers, latitude first, within ±90 and ±180; further words ignored.
std::optional<LatLon> parse_gps_coordinates(std::string_view text);

// The first usable position of ExifTool's embedded documents in an answer to "-j -n -a -G3 -ee
// -GPSLatitude -GPSLongitude": of the first element's members "Doc{n}:GPSLatitude" (n an
// unsigned 32-bit number, an optional "+"), by n and then name, the first whose latitude and
// longitude are both numbers in range and not both 0. The main document's position never counts.
std::optional<LatLon> embedded_gps_of(const quenwick_json::Json& answer);

// The GPS position recorded inside a clip's streams (the timed metadata tracks of drones and
// action cameras), from one ExifTool run over the whole file. Nothing when ExifTool can't run
// or answers anything else. `clip` must be absolute and fit an ExifTool argument (see
// `args_file_line`). Blocks while ExifTool reads the file.
std::optional<LatLon> embedded_gps(const std::filesystem::path& clip);

}  // namespace quenwick_lib
