// Where the program keeps its files on this computer. Configuration, cache and data folders
// follow the XDG base directories under the identifier "com.brightfen.quenwick"; the support
// folder (library, inbox, shoots) is QUENWICK_SUPPORT_DIR when set, else "Quenwick" in the
// data home. Nothing here creates a folder; callers create what they write into.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "quenwick_base/os_error.hpp"
#include "quenwick_product/product.hpp"

namespace quenwick_lib::platform {

// The product identifier (quenwick_product/product.hpp) names the folders.
inline constexpr const char* kIdentifier = quenwick_product::kIdentifier.data();

// The home folder named by HOME; nothing when it is unset or not absolute.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share: the user's data home, where
// the home Trash lives too.
std::optional<std::filesystem::path> data_home();

// $XDG_CONFIG_HOME/com.brightfen.quenwick (else ~/.config/…): settings files, offload records.
std::optional<std::filesystem::path> config_dir();
// $XDG_CACHE_HOME/com.brightfen.quenwick (else ~/.cache/…).
std::optional<std::filesystem::path> cache_dir();
// $XDG_DATA_HOME/com.brightfen.quenwick (else ~/.local/share/…).
std::optional<std::filesystem::path> data_dir();
// QUENWICK_SUPPORT_DIR (when not empty), else $XDG_DATA_HOME/Quenwick (else ~/.local/share/Quenwick).
std::optional<std::filesystem::path> support_dir();

// The system's description of an error number, as messages show it: "No such file or
// directory (os error 2)" (quenwick_base/os_error.hpp).
using quenwick_base::os_error;

}  // namespace quenwick_lib::platform
