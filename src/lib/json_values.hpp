// JSON values from the page as plain texts.
#pragma once

#include <string>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

using Json = quenwick_json::Json;

// null → ""; a string → its contents; anything else → compact JSON.
std::string vstr(const Json& v);
// null → []; an array → vstr of each element, empty texts left out; else [vstr(v)].
std::vector<std::string> vlist(const Json& v);

}  // namespace quenwick_lib
