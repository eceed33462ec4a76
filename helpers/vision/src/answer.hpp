// What one command of the helper answers, and the two ways it answers: one line of JSON on
// standard output with status 0, or one line of plain text on standard error with another status.
// A command builds its answer and hands it back; only `run` (program.hpp) writes it, so no command
// can write two lines or none.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quenwick_vision {

// Sorted keys at every level (std::map), as the application reads them.
using Json = nlohmann::json;

struct Answer {
  int status = 0;
  std::string line;  // for standard output when status is 0, else for standard error; no line feed
};

// The message for standard error with its status.
Answer fail(int status, std::string_view message);

// The value as compact JSON with sorted keys (status 0), or, when it has no JSON text (a text
// that isn't UTF-8), status 3 with "could not encode result".
Answer printJSON(const Json& value);

// Rounded to 3 decimals with halves away from zero: round(value x 1000) / 1000 in double precision.
double round3(double value);

}  // namespace quenwick_vision
