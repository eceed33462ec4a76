// Dates and zones as the tools write them about clips and stills.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenwick_lib {

// The time-zone suffix of a date-time text, after trimming white space: a trailing "Z" gives
// "+00:00"; a last six characters of sign, two digits, ":" and two digits are given as they
// stand (not range-checked); anything else (+0200, a bare time, an empty text) gives none.
std::optional<std::string> tz_of(std::string_view text);

// A clip's "Encoder" text as (make, model), trimmed: "DJI FC3582" (the first three letters "dji"
// in any case, then a space) gives the make as written and the rest as the model; any other
// text is all model with an empty make; a blank text gives two empty texts.
std::pair<std::string, std::string> split_encoder_name(std::string_view text);

}  // namespace quenwick_lib
