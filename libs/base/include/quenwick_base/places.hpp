// Where a folder lies, told by the file system rather than by the text of its path: the file
// system that holds it (its device number) and its path inside that file system (the root of the
// mount it is reached through, joined with what lies below the mount point). A folder reached
// through a bind mount, or through a second mount of the same volume, has the same place as the
// folder itself; "..", "." and links are resolved as the system resolves them when it writes.
//
// A path that doesn't exist yet lies where its nearest existing folder lies, with the rest of its
// components after it. Nothing here writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quenwick_base/mounts.hpp"

namespace quenwick_base {

struct Place {
  std::filesystem::path resolved;  // absolute, links, "." and ".." resolved as far as the path exists
  std::optional<DevNum> dev;       // the file system that holds it (its nearest existing ancestor's)
  std::string inside;              // its path inside that file system, "/" first
  bool exists = false;             // the path itself is there
  // The nearest existing ancestor when it isn't a folder (a file in the way of the path).
  std::optional<std::filesystem::path> blocked_by;
  // The nearest existing ancestor (the path itself when it exists).
  std::filesystem::path nearest;
};

// The place of a path, with the mount table it is looked up in.
Place place_of(const std::filesystem::path& path, const std::vector<MountEntry>& mounts);
// The same with this process's mount table, read once per call.
Place place_of(const std::filesystem::path& path);

// True when `inner` is `outer` or lies inside it: the same file system, and `outer`'s path inside
// it a component-wise prefix of `inner`'s. Places whose file system can't be told never are.
bool lies_within(const Place& inner, const Place& outer);
bool same_place(const Place& a, const Place& b);

}  // namespace quenwick_base
