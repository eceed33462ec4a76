// How much one bridge message and one reply may hold. The page may send anything, and a
// command may answer with a whole file: without bounds, one call could push the program out
// of memory (a body is held several times over while it is parsed; a text of NUL bytes
// grows sixfold as JSON). Real calls stay far below: an offload outcome of 100,000 files or
// the scan of a large job is a few tens of megabytes.
#pragma once

#include <cstddef>
#include <string>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::shell {

inline constexpr std::size_t kMaxMessageBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMaxReplyBytes = std::size_t{512} << 20;

// The texts the page gets for a message or a reply beyond its bound.
std::string message_too_big_text();
std::string reply_too_big_text();

// Whether the compact JSON text of `value` would be longer than `limit` bytes, worked out
// without writing it and stopping as soon as it is. Texts count as written (escapes
// included); numbers at their longest.
bool compact_size_over(const quenwick_json::Json& value, std::size_t limit);

}  // namespace quenwick_lib::shell
