// Text rules of offload control that many commands share: path case folding, the name of a
// card's volume, whether a path given as text names a whole volume, HTML escaping, CSV cells
// and the reading of ISO 8601 UTC times. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenwick_lib::offload_cmd {

// The path as text (bad bytes as U+FFFD) in lower case by full Unicode rules (ICU), for
// comparisons that must not depend on letter case.
std::string fold_case(std::string_view path);

// The last component of the path ("/" and trailing separators ignored), as text; "Untitled"
// when there is none.
std::string volume_name_of(std::string_view path);

// True when the text names a whole volume rather than a folder on one: a drive letter ("E:"),
// or exactly one component below /Volumes, /media or /mnt, or below /media/<user> or
// /run/media/<user>, trailing "/" and "\" ignored.
bool is_whole_volume(std::string_view text);

// True when `path` is `folder` or lies inside it, component by component ("/a" does not hold
// "/ab"); trailing "/" of either ignored. Compares the texts as they are.
bool path_within(std::string_view path, std::string_view folder);

// "&", "<", ">" and the double quote as HTML entities (in that order); the apostrophe stays.
std::string esc(std::string_view text);

// The text quoted for CSV (quotes doubled) when it holds a comma, a double quote, a carriage
// return or a line feed; else unchanged. Never adds anything else: the cells stay exact.
std::string csv_cell(std::string_view text);

// Seconds since 1970 of "YYYY-MM-DDTHH:MM[:SS][.fff][Z]"; nothing for other texts and for
// times before 1970.
std::optional<std::int64_t> parse_iso(std::string_view text);

}  // namespace quenwick_lib::offload_cmd
