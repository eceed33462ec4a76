/*
 * Follows sysfs links from a device number to the drive underneath and turns the drive's kind into
 * a number of processes. kind_of_path and kind_at call each other: a loop device leads back to a
 * path, and a path leads to another device. The depth they pass along bounds that walk. A step
 * that can't be read ends in `other` instead of an error, so callers always get a usable count.
 */
#include "platform/drives.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <fmt/format.h>

namespace quenwick_lib::platform {

namespace fs = std::filesystem;

namespace {

// A missing or unreadable file gives an empty string, which matches neither "1" nor "0" in the
// flag checks.
std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

DriveKind kind_at(const fs::path& sysdir, const fs::path& sys, int depth);

// The kind of the drive that holds `path`, from its device number.
DriveKind kind_of_path(const fs::path& path, const fs::path& sys, int depth) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return DriveKind::other;
  std::error_code ec;
  // The entry is a link; its resolved path names the buses the device hangs off, which kind_at
  // searches. A file system without a block device has no entry here and ends as `other`.
  auto dir = fs::canonical(sys / "dev" / "block" / fmt::format("{}:{}", major(st.st_dev), minor(st.st_dev)), ec);
  if (ec) return DriveKind::other;
  return kind_at(dir, sys, depth + 1);
}

// The order of the checks matters: partitions and stacked volumes are followed down first, since
// their own folders don't describe the drive beneath.
DriveKind kind_at(const fs::path& sysdir, const fs::path& sys, int depth) {
  if (depth > 8) return DriveKind::other;
  std::error_code ec;
  // For sda1 this moves up to sda, whose folder holds the queue and removable flags.
  if (fs::exists(sysdir / "partition", ec)) return kind_at(sysdir.parent_path(), sys, depth + 1);
  // Device-mapper and md volumes: their first member's drive.
  for (fs::directory_iterator it(sysdir / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
    auto member = fs::canonical(sys / "class" / "block" / it->path().filename(), ec);
    if (!ec) return kind_at(member, sys, depth + 1);
    break;
  }
  // Must come before the check for virtual devices, because loop devices live under
  // /devices/virtual/ too and would end as `other`.
  if (fs::exists(sysdir / "loop" / "backing_file", ec)) {
    std::string backing = first_line(sysdir / "loop" / "backing_file");
    if (backing.empty()) return DriveKind::other;
    return kind_of_path(backing, sys, depth);
  }
  const std::string where = sysdir.string();
  if (where.find("/devices/virtual/") != std::string::npos) return DriveKind::other;
  // Checked before the rotational flag, so a hard disk on USB counts as a card even when it
  // reports that it spins.
  if (first_line(sysdir / "removable") == "1" || where.find("/usb") != std::string::npos ||
      where.find("/mmc_host/") != std::string::npos || sysdir.filename().string().starts_with("mmcblk"))
    return DriveKind::card;
  // A virtual machine's disk (virtio, Xen) says it spins unless the host tells it otherwise; what
  // stands behind it (an image on the host's SSD, a network volume) takes many readers at once.
  if (where.find("/virtio") != std::string::npos || sysdir.filename().string().starts_with("xvd")) return DriveKind::other;
  const std::string rotational = first_line(sysdir / "queue" / "rotational");
  if (rotational == "1") return DriveKind::spinning;
  if (rotational == "0") return DriveKind::solid;
  return DriveKind::other;
}

}  // namespace

std::string drive_kind_text(DriveKind kind) {
  switch (kind) {
    case DriveKind::solid: return "solid";
    case DriveKind::spinning: return "spinning";
    case DriveKind::card: return "card";
    case DriveKind::other: break;
  }
  return "other";
}

DriveKind drive_kind_of_device(unsigned major_number, unsigned minor_number, const fs::path& sys) {
  std::error_code ec;
  auto dir = fs::canonical(sys / "dev" / "block" / fmt::format("{}:{}", major_number, minor_number), ec);
  if (ec) return DriveKind::other;
  return kind_at(dir, sys, 0);
}

DriveKind drive_kind(const fs::path& path) { return kind_of_path(path, "/sys", 0); }

unsigned exiftool_processes(DriveKind kind, unsigned cores) {
  if (kind == DriveKind::spinning || kind == DriveKind::card) return std::clamp(cores, 1u, 2u);
  // With 15 cores this gives 8, with 4 it gives 4, and with 0 (hardware_concurrency's answer when
  // it can't tell) it gives 1.
  return std::clamp(cores, 1u, 8u);
}

unsigned exiftool_processes_for(const fs::path& path) {
  return exiftool_processes(drive_kind(path), std::thread::hardware_concurrency());
}

// Zero in `n` means no place has been looked at yet, which is unambiguous because a drive's count
// is at least 1. A solid drive allowing 8 and a card allowing 2 give 2.
unsigned exiftool_processes_for(const std::vector<fs::path>& places) {
  std::vector<fs::path> seen;
  unsigned n = 0;
  for (const auto& p : places) {
    // Repeats are skipped before the limit is tested, so they don't use up any of the 16 places.
    if (std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
    if (seen.size() == 16) break;
    seen.push_back(p);
    const unsigned here = exiftool_processes_for(p);
    n = n == 0 ? here : std::min(n, here);
  }
  return std::max(n, 1u);
}

}  // namespace quenwick_lib::platform
