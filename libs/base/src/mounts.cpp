/*
 * Turns the kernel's mount table into entries and finds the entry through which a path is reached.
 * read_mount_table fetches the text with read_file and hands it to parse_mountinfo, which drops
 * lines it can't make sense of; mount_of then picks from the finished list. Nothing is kept
 * between calls.
 */
#include "quenwick_base/mounts.hpp"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>

#include "quenwick_base/files.hpp"

namespace quenwick_base {

namespace {

// A mount table longer than this is not one the kernel wrote.
constexpr std::uint64_t kMountTableLimit = 64ULL << 20;

// Undoes the octal escapes of mountinfo ("\040" is a space, "\134" a backslash).
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it
    // stays as it is.
    if (s[i] == '\\' && i + 3 < s.size() && octal(s[i + 1]) && octal(s[i + 2]) && octal(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

// Nine digits at most, so the largest value, 999999999, fits without overflow. `out` is set only
// on success.
bool parse_unsigned(std::string_view s, unsigned& out) {
  if (s.empty() || s.size() > 9) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return true;
}

}  // namespace

DevNum split_dev(std::uint64_t st_dev) {
  return DevNum{static_cast<unsigned>(major(static_cast<dev_t>(st_dev))), static_cast<unsigned>(minor(static_cast<dev_t>(st_dev)))};
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::string_view> f;
    for (std::size_t i = 0; i < line.size();) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = line.find(' ', i);
      if (j == std::string_view::npos) j = line.size();
      if (j > i) f.push_back(line.substr(i, j - i));
      i = j;
    }
    // id parent maj:min root mount-point options [optional...] - fstype source super-options
    auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
    // In "25 1 8:2 / /home rw - ext4 /dev/sda2 rw" the dash is at index 6, the earliest allowed,
    // since optional fields can only push it further back. The type and the source must follow it.
    if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3) continue;
    MountEntry e;
    std::string_view mm = f[2];
    auto colon = mm.find(':');
    if (colon == std::string_view::npos) continue;
    if (!parse_unsigned(mm.substr(0, colon), e.dev.major) || !parse_unsigned(mm.substr(colon + 1), e.dev.minor)) continue;
    // Unescaped only after the split; a space inside a folder's name would otherwise cut the field
    // in two.
    e.root = unescape(f[3]);
    e.mount_point = unescape(f[4]);
    e.fs_type = unescape(*(dash + 1));
    e.source = unescape(*(dash + 2));
    out.push_back(std::move(e));
  }
  return out;
}

SystemResult<std::vector<MountEntry>> read_mount_table(const std::filesystem::path& file) {
  auto text = read_file(file, ReadOptions{.limit = kMountTableLimit});
  // The code is 0 when the table is over the limit, as no system call failed then.
  if (!text) return std::unexpected(SystemError{text.error().code, text.error().text});
  return parse_mountinfo(*text);
}

// Compares whole components: "/mnt/a" holds "/mnt/a" and "/mnt/a/b" but not "/mnt/ab". The root is
// handled apart because its slash is already part of the prefix.
bool is_prefix_path(std::string_view prefix, std::string_view path) {
  if (prefix == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

// An entry on device `dev` beats a longer mount point on another: for "/mnt/x" on 8:1, "/" on 8:1
// wins over "/mnt" on 8:2. Among equals the longest wins, and at the same length the later entry,
// which is mounted over the earlier one. The result points into `mounts`, and is null when no
// entry holds the path.
const MountEntry* mount_of(const std::vector<MountEntry>& mounts, std::string_view path, DevNum dev) {
  const MountEntry* best = nullptr;
  bool best_dev = false;
  for (const auto& m : mounts) {
    if (!is_prefix_path(m.mount_point, path)) continue;
    const bool same_dev = m.dev == dev;
    if (!best || (same_dev && !best_dev) ||
        (same_dev == best_dev && m.mount_point.size() >= best->mount_point.size())) {
      best = &m;
      best_dev = same_dev;
    }
  }
  return best;
}

// Matches the exact type name, so a FUSE type that isn't listed counts as local.
bool is_network_fs(std::string_view t) {
  static constexpr std::array<std::string_view, 24> kNetwork = {
      "nfs",        "nfs4",       "cifs",          "smb3",       "smbfs",        "afpfs",
      "webdav",     "davfs",      "fuse.davfs2",   "fuse.sshfs", "sshfs",        "9p",
      "ceph",       "glusterfs",  "fuse.glusterfs", "afs",       "lustre",       "fuse.rclone",
      "fuse.s3fs",  "fuse.gvfsd-fuse", "ncpfs",    "coda",       "fuse.cephfs",  "fuse.smbnetfs"};
  return std::find(kNetwork.begin(), kNetwork.end(), t) != kNetwork.end();
}

bool is_memory_fs(std::string_view t) { return t == "tmpfs" || t == "ramfs"; }

}  // namespace quenwick_base
