// The program's whole-file saves and the named settings files in the configuration folder. Every
// save goes through the one atomic write of quenwick_base/files.hpp; these calls only turn its
// answers into the one error text for the user.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quenwick_base/files.hpp"
#include "quenwick_base/result.hpp"

namespace quenwick_lib {

using quenwick_base::Status;

// Writes `bytes` as the file at `path` so that the file is always either the old one or the
// complete new one: a temporary file made exclusively beside it (never through a planted
// link), synced, renamed over the target, the folder synced. An existing target keeps its
// permissions. All atomic writes of the process take one lock from creation to rename.
// Missing folders on the way are created. `files` is the file access to use (the real one
// unless a test hands in another).
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);
Status write_atomic(quenwick_base::Files& files, const std::filesystem::path& path, std::string_view bytes);

// The path of a settings file in the configuration folder (created on the way). Names are
// ASCII letters, digits, '-' and '.', not beginning with '.': else "Bad settings file name".
std::expected<std::filesystem::path, std::string> app_file(std::string_view name);

// A settings file's text; nothing when the file can't be looked at. A settings file larger than
// 256 MB, or one that is not a regular file, is an error, as is text that is not UTF-8.
// `files` is the file access to use (the real one unless a test hands in another).
std::expected<std::optional<std::string>, std::string> load_app_file(std::string_view name);
std::expected<std::optional<std::string>, std::string> load_app_file(quenwick_base::Files& files, std::string_view name);
Status save_app_file(std::string_view name, std::string_view contents);
Status save_app_file(quenwick_base::Files& files, std::string_view name, std::string_view contents);

}  // namespace quenwick_lib
