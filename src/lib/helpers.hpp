// Small functions that many commands share: the path check for paths from the page, the
// atomic file write, the named settings files, JSON values as texts, dates as day numbers,
// temporary names and URI component encoding. Each answers its result or one error text
// for the user.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

using Json = quenwick_json::Json;
using Status = std::expected<void, std::string>;

// Every path from the page must be absolute and free of line breaks: else
// "Not a full file path: {}" naming the first offender. An empty list passes.
template <class Range>
Status abs_paths(const Range& paths);
Status abs_path(std::string_view path);

// Writes `bytes` as the file at `path` so that the file is always either the old one or the
// complete new one: a temporary file made exclusively beside it (never through a planted
// link), synced, renamed over the target, the folder synced. An existing target keeps its
// permissions. All atomic writes of the process take one lock from creation to rename.
Status write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The path of a settings file in the configuration folder (created on the way). Names are
// ASCII letters, digits, '-' and '.', not beginning with '.': else "Bad settings file name".
std::expected<std::filesystem::path, std::string> app_file(std::string_view name);

// A settings file's text; nothing when the file can't be looked at.
std::expected<std::optional<std::string>, std::string> load_app_file(std::string_view name);
Status save_app_file(std::string_view name, std::string_view contents);

// null → ""; a string → its contents; anything else → compact JSON.
std::string vstr(const Json& v);
// null → []; an array → vstr of each element, empty texts left out; else [vstr(v)].
std::vector<std::string> vlist(const Json& v);

// Whole seconds since 1970 as decimal digits ("0" before 1970). Not ISO 8601 text.
std::string now_iso();

// "YYYY-MM-DD" (further "-" parts ignored) as days since 1970-01-01; days past the end of a
// month run on into the next. Nothing for anything else.
std::optional<std::int64_t> date_days(std::string_view text);

// A fresh path "quenwick-{tag}-{pid}-{ns}" in the temporary folder; nothing is created.
std::filesystem::path temp_dir(std::string_view tag);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ! ~ * ' ( ), upper-case hex.
std::string uri_component(std::string_view text);

// Undoes %XX escapes (either case of hex digit); a "%" not followed by two hex digits stays.
std::string percent_decode(std::string_view text);

// Bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool valid_utf8(std::string_view bytes);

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
