// Paths from the page, and fresh temporary names. Each check answers success or the one error
// text for the user.
#pragma once

#include <filesystem>
#include <string_view>

#include "quenwick_base/result.hpp"

namespace quenwick_lib {

using quenwick_base::Status;

// Every path from the page must be absolute and free of line breaks: else
// "Not a full file path: {}" naming the first offender. An empty list passes.
template <class Range>
Status abs_paths(const Range& paths);
Status abs_path(std::string_view path);

// A fresh path "quenwick-{tag}-{pid}-{ns}" in the temporary folder; nothing is created.
std::filesystem::path temp_dir(std::string_view tag);

// ---- template definitions ----

template <class Range>
Status abs_paths(const Range& paths) {
  for (const auto& p : paths) {
    auto s = abs_path(std::string_view(p));
    if (!s) return s;
  }
  return {};
}

}  // namespace quenwick_lib
