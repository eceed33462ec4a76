// What art-cmd's metadata export says about an ARRIRAW clip: the exported JSON flattened into
// key and value texts, and the camera, rate, size, time code and capture time picked out of
// them by the words in their names. The export's shape is the tool's own and changes between
// its versions, so nothing here relies on a path through it: only on the last part of a key's
// name. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::arri {

// Key and value texts in the order of the walk; keys are member paths joined with ".", "[0]"
// for the first element of an array ("clip.camera.cameraSerial", "[0].clip.fps").
using Flat = std::vector<std::pair<std::string, std::string>>;

namespace flatten {
// Appends the leaves of `value` under `prefix`: nothing for null; an array's first element only
// (prefix + "[0]"); an object's members in the byte order of their keys (prefix + "." + key,
// the key alone under an empty prefix); a text as it is; a number or a flag as its JSON text.
void walk(const quenwick_json::Json& value, const std::string& prefix, Flat& out);
}  // namespace flatten

struct ArriMeta {
  std::optional<double> fps;
  std::optional<std::uint64_t> frames;
  std::optional<std::string> model, serial, reel, timecode;
  std::optional<std::string> captured;  // "YYYY:MM:DD HH:MM:SS"
  std::optional<std::uint32_t> width, height;
};

// Each field from the first pair whose name (the key after its last ".", trailing "[0]"s
// removed, lower-cased) and trimmed value fit the field's rules:
//   model     "camera" and ("model" or "type"), no "id"; any value
//   serial    "camera" and "serial"
//   reel      "reel" or "tapename"
//   timecode  "timecode", no "rate" or "user"; a value of the form HH:MM:SS:FF (";" before FF)
//   fps       "projectfps", "projectframerate" or "playbackfps"; else "framerate" or "fps"
//             without "sensor" or "time"; else "sensorfps"; a decimal number
//   width     "width" with "image" or "active", or exactly "width"; a decimal number, fraction
//   height    cut, within 0 to 4,294,967,295 (likewise)
//   frames    "framecount" or "frame_count"; a decimal number, fraction cut, at least 0
// `captured` comes from a date ("date", not "update"; a value of at least 8 digits) and a time
// ("time", not "timecode", "exposure" or "date"; a value with at least two ":"): 14 digits of
// the date alone, else the date's first 8 digits and the time's first 6. Not range-checked.
ArriMeta read_meta(const Flat& pairs);

}  // namespace quenwick_lib::arri
