/*
 * Words the error for an array of the wrong length; "element" takes no "s" for a bound of 1.
 */
#include "quenwick_json/array_form.hpp"

#include <fmt/format.h>

namespace quenwick_json {

std::string array_length_error(std::size_t length, std::size_t bound, bool at_least) {
  return fmt::format("invalid length {}, expected {} {} element{}", length, at_least ? "at least" : "at most", bound,
                     bound == 1 ? "" : "s");
}

}  // namespace quenwick_json
