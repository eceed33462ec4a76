// The two questions asked before metadata is written into pictures: which files can't be
// saved into, and why (`write_check`); which volumes may lack room for the "_original"
// copies that ExifTool keeps beside each picture it first writes (`space_short`).
//
// Neither changes a picture. The folder probe creates a file only under a name that nothing
// holds yet (never through a planted link, never emptying what is there) and removes only
// the file it made.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/exiftool.hpp"
#include "platform/volumes.hpp"
#include "quenwick_json/json.hpp"

namespace quenwick_lib {

// One volume that may be short of room for the backups of the files on it.
struct SpaceShort {
  std::string volume;         // its mount point
  std::uint64_t needed = 0;   // bytes the backups of the given files would take
  std::uint64_t free = 0;     // bytes available on it
  bool operator==(const SpaceShort&) const = default;
};
QW_RECORD(SpaceShort, volume, needed, free)

// Room that is kept free on top of the backups themselves: 1 GiB.
inline constexpr std::uint64_t kSpaceMargin = std::uint64_t{1} << 30;

// At most one problem per file, in the order of `files`; each folder is probed once per call.
// The paths must have passed `abs_paths`.
std::vector<FileProblem> write_check(const std::vector<std::string>& files);

// The probe's verdict on one folder: nothing when a new file could be made there, else the
// message for the user.
std::optional<std::string> probe_folder(const std::string& folder);

// The message for a probe that failed with `err`.
std::string probe_failure(int err);

using DiskFree = std::function<std::optional<platform::FreeSpace>(const std::string& folder)>;

// Volumes whose free bytes are below the backups' needs plus kSpaceMargin, in no fixed
// order. Files that already have their backup, or can't be measured, count nothing.
std::vector<SpaceShort> space_short(const std::vector<std::string>& files, const DiskFree& disk_free = platform::disk_free);

}  // namespace quenwick_lib
