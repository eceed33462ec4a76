#include "platform/volumes.hpp"

#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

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

// "\040" and the like, as the kernel writes blanks, tabs, line breaks and backslashes.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    std::size_t j = line.find(' ', i);
    if (j == std::string_view::npos) j = line.size();
    out.push_back(line.substr(i, j - i));
    i = j;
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

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto f = fields_of(text.substr(start, end - start));
    start = end + 1;
    // id parent major:minor root mount-point options [optional…] - type source super-options
    if (f.size() < 6) continue;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash >= f.size()) continue;
    MountEntry e;
    e.root = unescape(f[3]);
    e.mount_point = unescape(f[4]);
    if (dash + 1 < f.size()) e.fs_type = unescape(f[dash + 1]);
    if (dash + 2 < f.size()) e.source = unescape(f[dash + 2]);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> read_mountinfo() {
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return parse_mountinfo(ss.str());
}

std::optional<std::string> mount_point_of(std::string_view path, const std::vector<MountEntry>& mounts) {
  auto target = components(path);
  const MountEntry* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& m : mounts) {
    if (m.mount_point.empty() || m.mount_point.front() != '/') continue;
    auto mp = components(m.mount_point);
    if (mp.size() > target.size()) continue;
    bool prefix = true;
    for (std::size_t i = 0; i < mp.size() && prefix; ++i) prefix = mp[i] == target[i];
    if (!prefix) continue;
    if (!best || mp.size() >= best_len) {
      best = &m;
      best_len = mp.size();
    }
  }
  if (!best) return std::nullopt;
  return best->mount_point;
}

std::optional<FreeSpace> disk_free(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::nullopt;
  struct statvfs vfs {};
  if (::statvfs(resolved, &vfs) != 0) return std::nullopt;
  auto mount = mount_point_of(resolved, read_mountinfo());
  if (!mount) return std::nullopt;
  return FreeSpace{static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize), std::move(*mount)};
}

}  // namespace quenwick_lib::platform
