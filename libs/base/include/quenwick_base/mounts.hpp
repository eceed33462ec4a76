// The kernel's mount table: which file system is mounted where, read from the text of
// /proc/self/mountinfo. Parsing works on text alone, so tests hand in tables of their own;
// `read_mount_table` is the one place that reads the real one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quenwick_base/result.hpp"

namespace quenwick_base {

// A device number as major and minor.
struct DevNum {
  unsigned major = 0;
  unsigned minor = 0;
  bool operator==(const DevNum&) const = default;
};

// A stat's st_dev as major and minor.
DevNum split_dev(std::uint64_t st_dev);

// One line of the mount table, with its octal escapes ("\040" for a space) undone.
struct MountEntry {
  DevNum dev;
  std::string root;         // the folder of the file system that is mounted
  std::string mount_point;  // where it is mounted
  std::string fs_type;      // "ext4", "fuse.sshfs", ...
  std::string source;       // "/dev/sda1", "//server/share", "server:/export", "tmpfs", ...
};

// Every well-formed line of a mountinfo text, in order; malformed lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The mount table of this process (or the mountinfo text at `file`). Fails with the system's text
// when the table can't be read.
SystemResult<std::vector<MountEntry>> read_mount_table(const std::filesystem::path& file = "/proc/self/mountinfo");

// True when `prefix` is `path` or one of its ancestors, by whole components ("/media/cardsX" is not
// in "/media/cards"); both absolute texts without a trailing "/".
bool is_prefix_path(std::string_view prefix, std::string_view path);

// The mount that holds an absolute, canonical path: the entry with the longest mount point that
// is a component-wise prefix of the path ("/media/cardsX" is not in "/media/cards"), preferring
// entries of the path's own device, the later one on a tie (it is mounted on top). Nothing when
// no entry holds the path. The answer points into `mounts`.
const MountEntry* mount_of(const std::vector<MountEntry>& mounts, std::string_view path, DevNum dev);

// True for the network file-system types ("nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", ...).
bool is_network_fs(std::string_view fs_type);
// True for file systems that live in memory ("tmpfs", "ramfs"): nothing there survives power-off.
bool is_memory_fs(std::string_view fs_type);

}  // namespace quenwick_base
