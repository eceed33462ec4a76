// The cards and drives this computer sees, through one seam, `VolumeSource`: which volumes are
// mounted under the folders of removable media, what volume and physical drive hold a path, how
// full it is, how fast its USB link is, and the three acts on a mounted volume (unmount, mount
// again, eject), which the real source asks of UDisks2. A test build may describe volumes in a
// fixture table instead; everything in offload control that asks about volumes asks the one
// source, so the table holds for all of it.
//
// On top of the seam: the volume list for the page, the camera-layout test, read-only mounting
// and ejecting. Ejecting never acts on "/", on the disk that holds "/" or the records folder, on
// anything outside the folders of removable media, or on a volume that a running offload reads
// or writes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "offload_cmd/records.hpp"
#include "offload_cmd/udisks.hpp"
#include "quenwick_offload/io.hpp"

namespace quenwick_lib::offload_cmd {

namespace fs = std::filesystem;

// A mounted volume directly inside one of the folders of removable media.
struct VolumeRoot {
  std::string name;  // the mount point's last component, as text
  fs::path path;     // the mount point
};

// A mounted file system, as the seam's acts need it.
struct MountedFs {
  std::string device;       // the device node, "/dev/sdb1"
  std::string mount_point;  // where it is mounted
  bool read_only = false;
};

class VolumeSource {
 public:
  virtual ~VolumeSource() = default;

  // The folders that removable volumes are mounted in: /media/<user>, /run/media/<user>,
  // /media and /mnt on a Linux desktop.
  virtual std::vector<fs::path> root_folders() = 0;
  // The volumes mounted directly in those folders, in the order of the mount table.
  virtual std::vector<VolumeRoot> volume_roots() = 0;
  // Never fails; unknown parts stay absent or false.
  virtual io::VolumeInfo volume_info(const fs::path& path) = 0;
  virtual std::optional<std::uint64_t> free_space(const fs::path& path) = 0;
  // The number of the file system that holds the path (the engine's test for "on the card's own
  // drive"); the real file system's unless a table says otherwise.
  virtual std::optional<std::uint64_t> device_number(const fs::path& path);
  // True when the path is the root of a mounted volume.
  virtual bool is_volume_root(const fs::path& path) = 0;
  // The mount point of the volume that holds the path.
  virtual std::optional<std::string> mount_point_of(const fs::path& path) = 0;
  // "uuid:" and the file system's UUID of the volume mounted at the path.
  virtual std::optional<std::string> volume_serial(const fs::path& path) = 0;

  // The keys of the block devices behind the path (its own and its whole disk's) that the USB
  // sweep answers about; empty when the path has no block device (nothing is swept then).
  virtual std::vector<std::string> link_keys(const fs::path& path) = 0;
  // The keys of every block device below a USB link of 480 Mb/s or less.
  virtual std::set<std::string> sweep_slow_usb() = 0;

  // The file system mounted exactly at the mount point.
  virtual std::optional<MountedFs> mounted_at(const fs::path& mount_point) = 0;
  virtual std::expected<void, UDisksError> unmount(const MountedFs& fs) = 0;
  virtual std::expected<std::string, UDisksError> mount(const MountedFs& fs, bool read_only) = 0;
  virtual std::expected<void, UDisksError> eject(const MountedFs& fs) = 0;
};

// The real source: the kernel's mount table, sysfs and /dev/disk (the engine's volume identity)
// and UDisks2 on the given bus (empty: the system bus).
struct LinuxVolumeOptions {
  io::SystemRoots roots;
  std::string udisks_bus;
  std::vector<fs::path> root_folders;  // empty: those of the current user
};
std::shared_ptr<VolumeSource> linux_volume_source(LinuxVolumeOptions options = {});

// The folders of removable media for a user: /media/<user>, /run/media/<user>, /media, /mnt.
std::vector<fs::path> removable_media_folders(const std::string& user);

// The source every command uses: the fixture table named by QUENWICK_TEST_VOLUMES in a test
// build, else the real one. Tests may set their own.
std::shared_ptr<VolumeSource> volume_source();
void set_volume_source(std::shared_ptr<VolumeSource> source);

// A fixture volume of the test table (JSON list of these records).
struct FixtureVolume {
  std::string mount;
  std::optional<std::string> device;  // the physical drive: "disk:…"
  bool physical = false;
  bool network = false;
  std::optional<std::string> fs_type;
  std::optional<std::string> volume_id;
  bool removable = true;
  bool read_only = false;
  std::optional<std::uint32_t> usb_mbps;  // the slowest USB link above the drive
  std::optional<std::uint64_t> free;
};
QW_RECORD(FixtureVolume, mount, device, physical, network, fs_type, volume_id, removable, read_only, usb_mbps, free)
QW_DEFAULTED(FixtureVolume, physical, network, removable, read_only)

// A source that answers from the table for paths on its volumes and from `fallback` for others.
std::shared_ptr<VolumeSource> fixture_volume_source(std::vector<FixtureVolume> table,
                                                    std::shared_ptr<VolumeSource> fallback);

// The engine's file access with the volume answers of `volume_source()`: what the engine is
// handed in a build whose volumes come from the fixture table.
io::Io& volume_io();

// ---- Operations on top of the seam ----

struct VolumeRow {
  std::string name;
  std::string path;
  std::optional<std::uint64_t> free;
  io::VolumeInfo volume;
  bool looks_like_card = false;
  bool system = false;
};
QW_RECORD(VolumeRow, name, path, free, volume, looks_like_card, system)

struct Protected {
  std::string path;
  bool read_only = false;
  std::optional<std::string> note;
};
QW_RECORD(Protected, path, read_only, note)

// The name of the mounted volume whose mount point holds the path (the longest; letter case as
// is); nothing when none does.
std::optional<std::string> drive_name_of(VolumeSource& source, const fs::path& path);
// True when the folder's top level has a camera's or a sound recorder's layout.
bool looks_like_card(const fs::path& folder);
std::vector<VolumeRow> offload_volumes(VolumeSource& source);
// True when the volume that holds the path (not a system volume) has DCIM, PRIVATE/M4ROOT or
// XDROOT at its top.
bool is_camera_card(VolumeSource& source, const fs::path& path);
Protected protect_card(VolumeSource& source, const fs::path& path);
std::expected<void, std::string> eject(VolumeSource& source, const fs::path& path,
                                       const std::optional<fs::path>& records_folder);

// True when the path lies in one of the source's folders of removable media.
bool under_root_folders(VolumeSource& source, const fs::path& path);

// ---- USB link notes ----

inline constexpr std::string_view kSlowLinkNote =
    "Connected at USB 2 speed (480 Mb/s, about 40 MB/s at best). A USB-C charging cable, a USB 2 port or an old "
    "hub does this: with the right cable and port this copy would be many times quicker.";

// The USB 2 note for the volume that holds the path, or nothing.
std::optional<std::string> slow_link_note(VolumeSource& source, const fs::path& path);
// The slow devices, from the sweep of at most 15 seconds ago, else from a new one.
std::set<std::string> slow_usb_disks(VolumeSource& source);
// Forgets the cached sweep (tests).
void forget_usb_sweep();
// The sweep over a sysfs tree: the "dev" numbers ("8:16") of every block device that has a USB
// device or hub of 480 Mb/s or less above it, and of device-mapper and md devices built on one.
std::set<std::string> slow_usb_block_devices(const fs::path& sys_root);

}  // namespace quenwick_lib::offload_cmd
