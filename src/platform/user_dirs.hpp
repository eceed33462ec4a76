// The user's named folders (Pictures, Videos, …) as the desktop's user-dirs.dirs file in the
// configuration home names them. A folder the file doesn't name is unknown: callers choose
// their own fallback, usually the home folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quenwick_lib::platform {

// `key` is the part between "XDG_" and "_DIR": "PICTURES", "VIDEOS", "DESKTOP", …
std::optional<std::filesystem::path> user_dir(std::string_view key);

inline std::optional<std::filesystem::path> pictures_dir() { return user_dir("PICTURES"); }

}  // namespace quenwick_lib::platform
