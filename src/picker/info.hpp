// The camera facts of a batch of stills for the picker, read in one ExifTool run: where the
// largest embedded JPEG lies in each file, orientation, focus point and frame, exposure,
// lens and body, autofocus settings, capture time and burst number.
//
// What must stay true: one ExifTool run serves the whole batch and nothing is cached; an
// answer object never fails, an unusable value only leaves its field absent; `path` is the
// file exactly as ExifTool echoes it, so the page can match it to the path it sent (a name
// ending in a space included).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib::picker {

// One still's facts. Absent values are written as null, and so is every number that isn't
// finite, inside `focus` and `frame` too.
struct PickInfo {
  std::string path;  // "SourceFile" as ExifTool echoes it; "" when the answer has none
  // The chosen embedded JPEG's byte offset and length: both present or both absent.
  std::optional<std::uint64_t> jpeg_start, jpeg_length;
  std::uint8_t orientation = 1;  // EXIF code 1 to 8; 1 when unknown or out of range
  // Focus point x, y and focus frame width, height as fractions of the frame (0, 0 for the
  // frame when the camera gives no size), and the frame's pixel size the camera states them
  // in: both present or both absent.
  std::optional<std::vector<double>> focus, frame;
  std::optional<double> shutter, aperture, iso, focal, ev;  // s, f-number, ISO, mm, EV
  std::optional<std::string> lens, model;
  std::optional<std::string> af;  // autofocus settings joined by " · "
  std::optional<double> time;     // the camera's wall clock as if UTC, seconds since 1970
  std::optional<double> seq;      // number within a burst, only when greater than 0
};
QW_RECORD(PickInfo, path, jpeg_start, jpeg_length, orientation, focus, frame, shutter, aperture, iso, focal, ev, lens,
          model, af, time, seq)

// ExifTool's options and tags, in this order, before the paths.
extern const std::vector<std::string> kInfoArguments;

// The facts of one answer object of "exiftool -j -a -G1"; anything but an object gives
// `path` "" and orientation 1 alone. Never fails.
PickInfo info_from_json(const quenwick_json::Json& answer);

// "2024:05:01 12:34:56.78+02:00" → 1714566896.78: the first six digit runs as year, month,
// day, hour, minute, second (separators don't matter; day 31 of February counts on into March;
// hour 24 and second 61 are accepted), the digits after the first "." added as a fraction, a
// zone ignored. Nothing for fewer than six numbers or a value out of range.
std::optional<double> capture_seconds(std::string_view text);

// A value as text: a number as the JSON writer writes it, a text trimmed of white space;
// nothing for an empty text, any other value or none.
std::optional<std::string> text(const quenwick_json::Json* value);

// The numbers in a text cut at every character that is neither a digit nor ".": "300x200" →
// [300, 200]; pieces that don't read ("", ".", "1.2.3") drop out, signs are lost.
std::vector<double> nums(std::string_view text);

// The facts of every file ExifTool answers for, in its order, from one `run_et`. An empty list
// answers [] without starting ExifTool; output that isn't a JSON list answers []. A failure of
// `run_et` is the error, its text unchanged. Blocks: call it on the blocking pool.
quenwick_base::Result<std::vector<PickInfo>> picker_info(const std::vector<std::string>& paths);

}  // namespace quenwick_lib::picker
