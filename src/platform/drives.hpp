// What kind of drive holds a path, and from that how many ExifTool processes may read or write
// its files at once. A solid-state drive answers many readers at once, so the work spreads over
// the cores; a spinning disk or a card in a reader (USB, SD, removable) answers one request at a
// time, so more readers only make its head or its bus jump between files.
//
// Worked out from text alone: the path's device number, then the block device's folder in sysfs
// (a partition's whole disk; a device-mapper or md volume's first member; a loop device's backing
// file's drive) and its "queue/rotational" and "removable" flags and whether it hangs off USB or
// an MMC (SD) bus; a virtual machine's disk is told by its bus alone. No device is opened, so a dying drive can't hang it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>
#include <sys/types.h>

namespace quenwick_lib::platform {

enum class DriveKind {
  solid,     // an SSD or NVMe drive inside this computer
  spinning,  // a hard disk
  card,      // removable media: a card reader, a USB stick or drive, an SD slot
  other,     // memory, a network share, a virtual machine's disk (whose flags tell nothing of the drive
             // behind it), or a device that can't be told: treated like solid
};

std::string drive_kind_text(DriveKind kind);

// The kind of the drive of block device `major:minor`, read from the sysfs tree at `sys`.
DriveKind drive_kind_of_device(unsigned major, unsigned minor, const std::filesystem::path& sys = "/sys");

// The kind of the drive that holds `path` (links followed); `other` when its status can't be read.
DriveKind drive_kind(const std::filesystem::path& path);

// How many ExifTool processes work on one drive's files at once, for `cores` cores: up to one a
// core (at most 8, which is where perl's start and the drive's own speed stop paying) on a solid
// drive, memory or a share; 2 on a spinning disk or a card, where one process parses while the
// other waits for the drive. Never less than 1.
unsigned exiftool_processes(DriveKind kind, unsigned cores);

// The same for the drive of `path` and this computer's cores.
unsigned exiftool_processes_for(const std::filesystem::path& path);
// The fewest that any of the places' drives takes (1 for no place); at most the first 16
// distinct places are looked at.
unsigned exiftool_processes_for(const std::vector<std::filesystem::path>& places);

}  // namespace quenwick_lib::platform
