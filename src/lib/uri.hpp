// Percent-encoding of URI components, both ways.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_lib {

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ), upper-case hex.
std::string uri_component(std::string_view text);

// Undoes %XX escapes (either case of hex digit); a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

}  // namespace quenwick_lib
