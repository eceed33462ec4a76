/*
 * Turns a path into a device and a path inside that device's file system, so that different
 * spellings and different mounts of one volume can be compared. place_of finds the device at the
 * nearest existing ancestor and rewrites the path through its mount; the two comparisons then look
 * at device and inside path only.
 */
#include "quenwick_base/places.hpp"

#include <sys/stat.h>

#include <system_error>

namespace quenwick_base {

namespace fs = std::filesystem;


Place place_of(const fs::path& path, const std::vector<MountEntry>& mounts) {
  Place place;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  // Resolves the longest existing prefix as the system does (links followed, ".." after a link
  // taken from where the link leads) and the rest lexically.
  place.resolved = fs::weakly_canonical(absolute, ec);
  if (ec) place.resolved = absolute.lexically_normal();
  // "/a/Roll/" has an empty file name and loses its slash here; "/" has no relative part and
  // stays.
  if (!place.resolved.has_filename() && place.resolved.has_relative_path()) place.resolved = place.resolved.parent_path();

  fs::path nearest = place.resolved;
  struct stat st {};
  // Any failure of stat moves one level up, not just a missing name.
  while (::stat(nearest.c_str(), &st) != 0) {
    const fs::path parent = nearest.parent_path();
    if (parent.empty() || parent == nearest) return place;
    nearest = parent;
  }
  place.nearest = nearest;
  place.exists = nearest == place.resolved;
  if (!S_ISDIR(st.st_mode) && !place.exists) place.blocked_by = nearest;
  place.dev = split_dev(st.st_dev);

  const std::string text = place.resolved.string();
  const MountEntry* mount = mount_of(mounts, text, *place.dev);
  if (mount == nullptr || !(mount->dev == *place.dev)) {
    place.inside = text;
    return place;
  }
  std::string below = text.substr(mount->mount_point == "/" ? 0 : mount->mount_point.size());
  std::string root = mount->root;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // With "/DCIM" bound at "/BIND", "/BIND/Shoot" leaves "/Shoot" below the mount and becomes
  // "/DCIM/Shoot".
  place.inside = root == "/" ? (below.empty() ? "/" : below) : root + below;
  return place;
}

Place place_of(const fs::path& path) {
  return place_of(path, read_mount_table().value_or(std::vector<MountEntry>{}));
}

bool lies_within(const Place& inner, const Place& outer) {
  // A place whose device was not found lies within nothing.
  return inner.dev && outer.dev && *inner.dev == *outer.dev && is_prefix_path(outer.inside, inner.inside);
}

bool same_place(const Place& a, const Place& b) {
  return a.dev && b.dev && *a.dev == *b.dev && a.inside == b.inside;
}

}  // namespace quenwick_base
