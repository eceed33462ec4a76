// Drone telemetry from the SRT subtitle files that DJI drones record beside each clip: blocks
// that carry, frame by frame, the recording time and the aircraft's position. Plain functions
// over the file's text; what doesn't follow the forms gives nothing, never an error.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "lib/clips/clip_dates.hpp"
#include "lib/clips/clip_record.hpp"

namespace quenwick_lib {

// The first usable position of the text, line by line: "[latitude: 22.5329] [longitude:
// 113.9488]" (keys in any case, also the misspelt "[longtitude"), in range and not at 0/0;
// else, on a line without both keys, "GPS(113.9488,22.5329,17)", longitude first, taken only
// when the magnitudes show which number is which.
std::optional<LatLon> dji_srt_position(std::string_view text);

// The flight path: one point per block (blocks separated by a blank line, CR LF as LF) that has
// a position and a time line "YYYY-MM-DD HH:MM:SS", keeping a point only when at least
// `gap_seconds` have passed since the last point kept. Times stay the drone's own, written
// "YYYY:MM:DD HH:MM:SS".
std::vector<TrackPoint> dji_srt_track(std::string_view text, double gap_seconds);

}  // namespace quenwick_lib
