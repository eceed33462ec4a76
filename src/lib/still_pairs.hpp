// RAW and JPEG partners: the two files a camera records of one exposure, with the same name
// in the same folder. A pair is named only when name, folder, capture time and body serial
// all agree and nothing else in the folder could compete for either file. Works on the
// page's records alone: no file is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/array_form.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One still the page knows; also sent as [path, serial, captured].
struct PairInput {
  std::string path;
  std::string serial;                  // absent: empty
  std::optional<std::string> captured;  // "YYYY:MM:DD HH:MM:SS" as ExifTool gives it
};
QW_RECORD(PairInput, path, serial, captured)
QW_DEFAULTED(PairInput, serial)
QW_ARRAY_FORM(PairInput, 1)

struct StillPair {
  std::string raw;
  std::string jpeg;
  bool operator==(const StillPair&) const = default;
};
QW_RECORD(StillPair, raw, jpeg)

// The pairs, sorted by `raw` byte by byte.
std::vector<StillPair> find_pairs(const std::vector<PairInput>& items);

// A camera date-time ("2024:05:06 12:34:56", also with "-" in the date, and anything after
// the seconds ignored) read as UTC seconds since 1970; nothing when it can't be read. Reads
// fixed byte positions: fields of two digits or a sign and a digit, no range checks.
std::optional<std::int64_t> clock_seconds(std::string_view text);

}  // namespace quenwick_lib
