#include "lib/write_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "lib/write_probe.hpp"
#include "platform/folders.hpp"
#include "quenwick_offload/real_io.hpp"

namespace quenwick_lib {

namespace fs = std::filesystem;

namespace {

// The folder a file is written in: its parent, or the path itself when it has none.
std::string folder_of(const std::string& file) {
  fs::path parent = fs::path(file).parent_path();
  return parent.empty() ? file : parent.string();
}

}  // namespace

std::string probe_failure(int err) {
  switch (err) {
    case EPERM:
    case EACCES: return "Permission denied: this computer isn't letting Quenwick write in this folder";
    case ENOSPC: return "No space left on the card or drive";
    case EROFS: return "Read-only: the card or drive can't be written to (SD card lock switch, or a NTFS drive)";
    default: return fmt::format("Can't write in this folder: {}", platform::os_error(err));
  }
}

std::optional<std::string> probe_folder(const std::string& folder) {
  // A name that is already taken (another run's probe, or something planted there) is left
  // alone: the next name is tried, and only a file this call created is removed.
  static quenwick_offload::io::RealIo real;
  auto written = write_probe(real, folder, ".quenwick-write-test", "");
  if (written) return std::nullopt;
  return probe_failure(written.error().os_code != 0 ? written.error().os_code : EIO);
}

std::vector<FileProblem> write_check(const std::vector<std::string>& files) {
  std::vector<FileProblem> problems;
  std::map<std::string, std::optional<std::string>> verdicts;
  for (const auto& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
      fs::path parent = fs::path(file).parent_path();
      struct stat pst {};
      bool folder_gone = !parent.empty() && ::stat(parent.c_str(), &pst) != 0;
      problems.push_back({file, folder_gone ? "File not found: its folder isn't there (card or drive unplugged, or the folder moved)"
                                            : "File not found: it was moved, renamed or deleted since the folder was read"});
      continue;
    }
    // A folder or a pipe named like a picture takes no metadata: ExifTool would fail on one and
    // wait for ever on the other.
    if (S_ISDIR(st.st_mode)) {
      problems.push_back({file, "Not a picture: this is a folder"});
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      problems.push_back({file, "Not a picture: this is a pipe, a socket or a device, not a file"});
      continue;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      problems.push_back({file, "Permission denied: the file is locked (file manager › Properties › Permissions)"});
      continue;
    }
    std::string folder = folder_of(file);
    auto it = verdicts.find(folder);
    if (it == verdicts.end()) it = verdicts.emplace(folder, probe_folder(folder)).first;
    if (it->second) problems.push_back({file, *it->second});
  }
  return problems;
}

std::vector<SpaceShort> space_short(const std::vector<std::string>& files, const DiskFree& disk_free) {
  std::map<std::string, platform::FreeSpace> folders;
  std::map<std::string, SpaceShort> volumes;  // by mount point
  for (const auto& file : files) {
    struct stat st {};
    if (::lstat((file + "_original").c_str(), &st) == 0) continue;  // its backup is already there
    if (::stat(file.c_str(), &st) != 0) continue;
    std::string folder = folder_of(file);
    auto f = folders.find(folder);
    if (f == folders.end()) {
      // Not recorded when it can't be told, so the next file of the folder asks again.
      auto free = disk_free(folder);
      if (!free) continue;
      f = folders.emplace(folder, std::move(*free)).first;
    }
    auto [v, fresh] = volumes.try_emplace(f->second.mount_point, SpaceShort{f->second.mount_point, 0, f->second.free_bytes});
    v->second.needed += static_cast<std::uint64_t>(st.st_size);
  }
  std::vector<SpaceShort> short_of_room;
  for (const auto& [mount, v] : volumes) {
    // needed + margin, without overflow for absurd sizes
    if (v.needed >= UINT64_MAX - kSpaceMargin || v.free < v.needed + kSpaceMargin) short_of_room.push_back(v);
  }
  return short_of_room;
}

}  // namespace quenwick_lib
