// Earlier ASC MHL records: the checksum lists an earlier offload (ours or another tool's) left
// beside copied files, found around the folders the user opens and read as outside input. One
// record per listed file says whether it is still there at the recorded size; nothing is hashed.
//
// A list from a card or drive may be crafted: a path it names is taken only when it lies under
// the folder the list describes (or, written absolute, under that folder or a given target), so a
// list can't be used to ask about other files of this computer. Lists above the size limit, or
// whose text or name isn't UTF-8, are skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quenwick_json/json.hpp"

namespace quenwick_lib::mhl {

struct OffloadRecord {
  std::string path;                    // the listed file, resolved against the list's base folder
  std::optional<std::uint64_t> size;   // as recorded; none when absent or not a plain number
  std::string algorithm;               // the checksum element's name
  std::string hash;                    // the checksum as written, white space trimmed
  std::optional<std::string> hashed_at;
  std::string tool;                    // the tool that wrote the list, "" when it names none
  std::string mhl_file;                // the list the entry came from
  bool exists = false;                 // names a regular file (links followed)
  std::optional<bool> size_matches;    // only when it exists and a size is recorded
  bool operator==(const OffloadRecord&) const = default;
};
QW_RECORD(OffloadRecord, path, size, algorithm, hash, hashed_at, tool, mhl_file, exists, size_matches)

// Folder levels walked below each target, and the largest list read.
inline constexpr int kDepth = 6;
inline constexpr std::uint64_t kMaxListBytes = 268'435'456;

// A list and the folder its relative paths are resolved against.
using Candidate = std::pair<std::filesystem::path, std::filesystem::path>;

// Every record of the lists in and around the targets, one per path (the list read last wins),
// sorted by path. Unreadable folders and files are skipped.
std::vector<OffloadRecord> find_records(const std::vector<std::filesystem::path>& targets);

// The lists below a folder, at most `depth` levels down, appended to `out`.
void walk(const std::filesystem::path& folder, int depth, std::vector<Candidate>& out);

// The records of one list. Absolute paths are kept only under `base` or one of `roots`.
std::vector<OffloadRecord> read_list(const std::filesystem::path& mhl_file, const std::filesystem::path& base,
                                     const std::vector<std::filesystem::path>& roots);

// The trimmed content of the first element of that name; none when it is missing, unclosed or
// its name only begins the name of the element found.
std::optional<std::string> tag_text(std::string_view text, std::string_view name);
// The raw value of an attribute of the first element of that name.
std::optional<std::string> attr(std::string_view text, std::string_view element, std::string_view name);
// The five named XML entities decoded ("&amp;" last); numeric references are left as written.
std::string unescape(std::string_view text);

}  // namespace quenwick_lib::mhl
