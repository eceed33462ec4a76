#include "platform/volumes.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include "quenwick_base/mounts.hpp"

namespace quenwick_lib::platform {

namespace {

// The components of a path the way the path is meant: repeated slashes and "." dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

bool is_system_volume(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  auto parts = components(path);
  if (parts.empty()) return true;
  static constexpr std::string_view kTrees[] = {"boot", "usr", "var", "home", "proc", "sys", "dev", "run"};
  for (auto tree : kTrees) {
    if (parts[0] != tree) continue;
    if (tree == "run" && parts.size() > 1 && parts[1] == "media") return false;
    return true;
  }
  return false;
}

std::optional<FreeSpace> disk_free(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  struct statvfs vfs {};
  struct stat st {};
  if (::statvfs(resolved, &vfs) != 0 || ::stat(resolved, &st) != 0) return std::nullopt;
  auto entries = quenwick_base::read_mount_table();
  if (!entries) return std::nullopt;
  const auto* mount = quenwick_base::mount_of(*entries, resolved, quenwick_base::split_dev(st.st_dev));
  if (!mount) return std::nullopt;
  return FreeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize), mount->mount_point};
}

}  // namespace quenwick_lib::platform
