/*
 * Answers questions about the volume a path lies on. is_system_volume and volume_of work on the
 * path's text and never look at the disk, while disk_free resolves the path and combines the file
 * system's figures with the kernel's mount table. The one state kept is the login name, looked up
 * at the first call that needs it.
 */
#include "platform/volumes.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include "quenwick_base/mounts.hpp"

namespace quenwick_lib::platform {

namespace {

// The components of a path the way the path is meant: repeated slashes and "." dropped.
std::vector<std::string_view> components(std::string_view path) {
  // "/./usr//lib" gives "usr" and "lib". The parts are views into `path` and live no longer than
  // its text.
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
  // "/", "//" and "/." all leave no parts: they are the root.
  if (parts.empty()) return true;
  static constexpr std::string_view kTrees[] = {"boot", "usr", "var", "home", "proc", "sys", "dev", "run"};
  for (auto tree : kTrees) {
    if (parts[0] != tree) continue;
    // /run/media itself is let through along with everything below it; /run/user is not.
    if (tree == "run" && parts.size() > 1 && parts[1] == "media") return false;
    return true;
  }
  return false;
}

std::string volume_of(std::string_view path, std::string_view login) {
  // An empty string and nullopt differ here: "/media/ann/" matches with an empty name and ends the
  // search, while nullopt lets the next prefix be tried.
  auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    return std::string(rest.substr(0, rest.find('/')));
  };
  // The user's own folders come before the bare "/media/", which would otherwise match
  // "/media/ann/Card A" and answer "ann".
  if (!login.empty()) {
    std::string user(login);
    if (auto v = after("/media/" + user + "/")) return *v;
    if (auto v = after("/run/media/" + user + "/")) return *v;
  }
  if (auto v = after("/media/")) return *v;
  if (auto v = after("/mnt/")) return *v;
  return "This computer";
}

std::string volume_of(std::string_view path) {
  // Looked up once, under the language's guard for static locals, and kept until the program ends.
  static const std::string login = [] {
    std::string name;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when there is no fixed limit. The strings in pw point into this buffer,
    // so the name is copied out before the buffer goes.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) name = found->pw_name;
    if (name.empty())
      if (const char* env = std::getenv("LOGNAME"); env && *env) name = env;
    return name;
  }();
  return volume_of(path, login);
}

std::optional<FreeSpace> disk_free(const std::string& path) {
  // Links are resolved first, so that the figures and the mount point belong to where the path
  // really leads. A missing path ends here.
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  struct statvfs vfs {};
  struct stat st {};
  if (::statvfs(resolved, &vfs) != 0 || ::stat(resolved, &st) != 0) return std::nullopt;
  auto entries = quenwick_base::read_mount_table();
  if (!entries) return std::nullopt;
  const auto* mount = quenwick_base::mount_of(*entries, resolved, quenwick_base::split_dev(st.st_dev));
  if (!mount) return std::nullopt;
  // f_bavail counts units of f_frsize bytes: 1000 units of 4096 are 4,096,000 bytes. Both are
  // widened before multiplying so that the product is formed in 64 bits.
  return FreeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize), mount->mount_point};
}

}  // namespace quenwick_lib::platform
