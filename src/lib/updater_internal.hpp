// What the updater's parts share inside the library: its install folder's layout. Not for other
// modules.
#pragma once

#include <string_view>

namespace quenwick_lib::updater::detail {

// An install folder holds the marker file (the version on its first line) and the program.
inline constexpr std::string_view kMarker = ".quenwick-install";
inline constexpr std::string_view kProgramInRoot = "bin/quenwick";

}  // namespace quenwick_lib::updater::detail
