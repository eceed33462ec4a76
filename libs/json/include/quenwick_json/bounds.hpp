// The bounds that every JSON document read by the program is held to, and the library's own
// texts turned into ours. Reading a document from the page, a file or a peer must never take
// the process down: copying, comparing and writing a value recurse once per level, so a
// document nested deeper than `kMaxDepth` is refused by `parse` before it is built.
#pragma once

#include <string>
#include <string_view>

namespace quenwick_json {

// Arrays and objects open at once. Real documents (records, settings, replies of services)
// stay below ten.
inline constexpr int kMaxDepth = 256;

// The text of an exception thrown by the JSON library, without its "[json.exception.…] "
// prefix; any other text unchanged.
std::string library_text(std::string_view what);

}  // namespace quenwick_json
