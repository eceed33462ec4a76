// The folder signature: how many media files a set of folders holds, their total size and
// the newest modification time. It reads only listings and one status per entry, never a
// file's contents, so the page can ask often whether new pictures or clips have arrived.
// It never fails for a file-system reason and never follows a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>

#include "quenwick_json/json.hpp"

namespace quenwick_lib {

struct FolderSignature {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t newest = 0;  // whole seconds since 1970; 0 when nothing was counted
  bool operator==(const FolderSignature&) const = default;
};
QW_RECORD(FolderSignature, files, bytes, newest)

inline constexpr unsigned kSignatureLevels = 10;

// The 30 still extensions and the clip and sound ones: braw mp4 mov mxf r3d nev crm wav bwf.
bool is_media_file(std::string_view name);

namespace folder_signature {

// Adds the folder's media files to the totals (hidden entries left out, links counted as
// themselves) and walks its subfolders that are not work folders while level is above 0.
void walk(const std::filesystem::path& folder, unsigned level, FolderSignature& totals);

}  // namespace folder_signature
}  // namespace quenwick_lib
