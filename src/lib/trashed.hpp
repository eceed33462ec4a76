// The outcome for one file of a move to or from the Trash, and of a development export.
#pragma once

#include <string>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// `to` is where the file went (empty when unknown or not moved), `error` why it failed (empty on
// success). Written with all four keys; read with `path` and `ok` required and the texts absent
// as empty, but never null.
struct Trashed {
  std::string path;
  bool ok = false;
  std::string to;
  std::string error;
};
QW_RECORD(Trashed, path, ok, to, error)
QW_DEFAULTED(Trashed, to, error)

}  // namespace quenwick_lib
