// Time code texts of raw clips: the form "HH:MM:SS:FF" and the SMPTE time code that CinemaDNG
// frames carry in their TimeCodes tag. Plain functions over texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quenwick_lib::vedezad {

// Exactly 11 characters: two digits, ":", two digits, ":", two digits, ":" or ";" (drop
// frame), two digits.
bool looks_like_timecode(std::string_view text);

// The time code "HH:MM:SS:FF" of a DNG TimeCodes value as ExifTool gives it, bytes in
// hexadecimal separated by "." ("17.23.45.01.00.00.00.00"): the first four bytes are frames,
// seconds, minutes and hours in BCD, their flag bits ignored. Nothing for fewer than four
// bytes, a piece that isn't a hexadecimal byte (an optional "+" and leading zeros allowed), or
// seconds or minutes above 59 or hours above 23. Frames are not range-checked.
std::optional<std::string> dng_timecode(std::string_view text);

}  // namespace quenwick_lib::vedezad
