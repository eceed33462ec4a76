// `trash`: each file moved to the Trash of its drive (src/platform/trash.hpp), in argument order;
// a file that can't be moved is reported and the others go on.
#pragma once

#include <string>
#include <vector>

#include "answer.hpp"

namespace quenwick_vision {

// The `trashed` answer: per path {ok, path, to} or {error, ok, path}; status 0 whatever moved.
Answer trash(const std::vector<std::string>& paths);

}  // namespace quenwick_vision
