// Phone folders and phone paths: the mirror folder each paired phone gets on this computer,
// the day tracks in such a folder, the one rule for any path a phone names, and the encoding
// of such a path inside a request's address. Nothing here creates or changes a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib::phone {

// "<support folder>/field-phones/<id>"; none when the id is not 16 hexadecimal digits or
// there is no support folder.
std::optional<std::filesystem::path> mirror_dir(std::string_view id);

// The days ("YYYY-MM-DD" stems of ".gpx" files) in the folder's "Days", newest first.
std::vector<std::string> mirror_days(const std::filesystem::path& folder);

// True for "hello.json", "index.json", and paths of 1 to 400 bytes under "Days", "Crew",
// "Photos", "Places" or "Reports" whose parts are names every file system takes: not empty,
// not hidden, not ending in a blank or ".", without control characters or * : < > ? | " \,
// not a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9).
bool safe_path(std::string_view path);

// Every byte but ASCII letters, digits, "-", ".", "/", "_" and "~" as "%XX" (upper case).
std::string encode_path(std::string_view path);

}  // namespace quenwick_lib::phone
