/*
 * Builds the Answer a command hands back, turning a value that can't be written as JSON into a
 * failure.
 */
#include "answer.hpp"

#include <cmath>

namespace quenwick_vision {

Answer fail(int status, std::string_view message) { return Answer{status, std::string(message)}; }

Answer printJSON(const Json& value) {
  try {
    return Answer{0, value.dump()};
  } catch (const Json::exception&) {
    return fail(3, "could not encode result");
  }
}

// 0.0625 becomes 62.5, then 63, and so 0.063.
double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

}  // namespace quenwick_vision
