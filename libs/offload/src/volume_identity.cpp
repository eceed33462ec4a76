// Which volume and which physical drive hold a path, from mountinfo, sysfs and /dev/disk.
#include <sys/sysmacros.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

#include "platform.hpp"
#include "quenwick_base/ascii.hpp"
#include "quenwick_base/mounts.hpp"
#include "quenwick_base/utf8.hpp"

namespace quenwick_offload::io::platform {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 8;  // loop on loop on dm on ...: deeper than any real stack

std::string read_text(const Path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<Path> canonical_in(const Path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  Path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

// The name a symlink points at, as its last component ("../../sda1" gives "sda1").
std::optional<std::string> link_target_name(const Path& link) {
  std::error_code ec;
  Path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.filename().native();
}

// Entries of a folder whose link points at the block device `name`.
std::vector<std::string> links_to(const Path& folder, const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (auto t = link_target_name(it->path()); t && *t == name) out.push_back(it->path().filename().native());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The most telling stable name of a whole disk in /dev/disk/by-id: bus and model and serial
// before world-wide numbers.
std::optional<std::string> stable_disk_name(const SystemRoots& roots, const std::string& disk) {
  auto names = links_to(roots.dev / "disk" / "by-id", disk);
  if (names.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 10> kOrder = {
      "usb-", "ata-", "nvme-", "mmc-", "virtio-", "ieee1394-", "memstick-", "scsi-", "nvme-eui.", "wwn-"};
  auto rank = [](const std::string& n) {
    std::size_t best = kOrder.size();
    std::size_t best_len = 0;
    for (std::size_t i = 0; i < kOrder.size(); ++i)
      if (n.starts_with(kOrder[i]) && kOrder[i].size() > best_len) {
        best = i;
        best_len = kOrder[i].size();
      }
    return best;
  };
  return *std::min_element(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::make_pair(rank(a), a) < std::make_pair(rank(b), b);
  });
}

// What a block device stands on.
struct Drive {
  std::optional<std::string> id;  // "disk:<name>", several joined with "+"
  std::vector<std::string> disks;  // every member disk, sorted, when there are several
  bool physical = false;
  bool memory = false;  // a RAM disk: nothing on it survives power-off
};

Drive drive_of(const Path& sysdir, const SystemRoots& roots, const DeviceOfPath& device_of, int depth);

std::optional<VolumeInfo> identify_at(std::string_view path, DevNum dev, const SystemRoots& roots,
                                      const DeviceOfPath& device_of, int depth);

Drive drive_of(const Path& sysdir, const SystemRoots& roots, const DeviceOfPath& device_of, int depth) {
  if (depth > kMaxDepth) return {};
  std::error_code ec;
  const std::string name = sysdir.filename().native();
  if (fs::exists(sysdir / "partition", ec)) return drive_of(sysdir.parent_path(), roots, device_of, depth + 1);

  // Device-mapper (dm-crypt, LVM) and md arrays: the drives of their members.
  std::vector<std::string> slaves;
  for (fs::directory_iterator it(sysdir / "slaves", ec), end; !ec && it != end; it.increment(ec))
    slaves.push_back(it->path().filename().native());
  if (!slaves.empty()) {
    std::set<std::string> ids;
    Drive out{std::nullopt, {}, true, false};
    for (const auto& s : slaves) {
      auto member = canonical_in(roots.sys / "class" / "block" / s);
      if (!member) return {};
      Drive d = drive_of(*member, roots, device_of, depth + 1);
      if (d.memory) return Drive{std::nullopt, {}, false, true};
      if (!d.id) return {};
      if (d.disks.empty()) {
        ids.insert(*d.id);
      } else {
        ids.insert(d.disks.begin(), d.disks.end());
      }
      out.physical = out.physical && d.physical;
    }
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : "+") + id;
    out.id = joined;
    if (ids.size() > 1) out.disks.assign(ids.begin(), ids.end());
    return out;
  }

  // A loop device: the drive that holds its backing file.
  if (fs::exists(sysdir / "loop" / "backing_file", ec)) {
    std::string backing(quenwick_base::trim(read_text(sysdir / "loop" / "backing_file")));
    if (backing.empty()) return {};
    auto backing_dev = device_of(backing);
    if (!backing_dev) return {};
    auto info = identify_at(backing, *backing_dev, roots, device_of, depth + 1);
    if (!info) return {};
    if (!info->device) return Drive{std::nullopt, {}, false, is_memory_fs(info->fs_type.value_or(""))};
    if (info->device->starts_with("dev:")) return {};
    return Drive{info->device, info->disks.value_or(std::vector<std::string>{}), info->physical, false};
  }

  if (name.starts_with("ram") || name.starts_with("zram") || name.starts_with("brd"))
    return Drive{std::nullopt, {}, false, true};

  // A whole disk. Devices without a bus of their own (nbd, loop without a file) are not physical.
  const bool virtual_device = sysdir.native().find("/devices/virtual/") != std::string::npos;
  auto stable = stable_disk_name(roots, name);
  return Drive{"disk:" + stable.value_or(name), {}, !virtual_device, false};
}

std::optional<VolumeInfo> identify_at(std::string_view path, DevNum dev, const SystemRoots& roots,
                                      const DeviceOfPath& device_of, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  VolumeInfo v;
  const std::string dev_text = fmt::format("dev:{}:{}", dev.major, dev.minor);
  const auto mounts = quenwick_base::read_mount_table(roots.mountinfo).value_or(std::vector<MountEntry>{});
  const MountEntry* m = mount_of(mounts, path, dev);
  if (!m) {
    v.device = dev_text;
    return v;
  }
  v.fs_type = quenwick_base::lossy_utf8(m->fs_type);
  if (!m->mount_point.empty()) v.mount = quenwick_base::lossy_utf8(m->mount_point);
  v.network = is_network_fs(m->fs_type);
  if (v.network) {
    v.device = "net:" + quenwick_base::lossy_utf8(m->source);
    v.volume_id = v.device;
    return v;
  }
  if (is_memory_fs(m->fs_type)) return v;  // no device: a copy in memory is never one of the copies

  // The block device of the volume: by its number, else (btrfs and others with anonymous device
  // numbers) by the mounted-from name.
  std::optional<Path> sysdir;
  if (dev.major != 0) sysdir = canonical_in(roots.sys / "dev" / "block" / fmt::format("{}:{}", dev.major, dev.minor));
  if (!sysdir && m->source.starts_with("/dev/")) {
    Path node = roots.dev / m->source.substr(5);
    std::string name = node.filename().native();
    if (auto c = canonical_in(node)) name = c->filename().native();
    sysdir = canonical_in(roots.sys / "class" / "block" / name);
  }
  if (!sysdir) {
    v.device = dev_text;
    return v;
  }
  if (auto uuids = links_to(roots.dev / "disk" / "by-uuid", sysdir->filename().native()); !uuids.empty())
    v.volume_id = "uuid:" + quenwick_base::lossy_utf8(uuids.front());
  Drive drive = drive_of(*sysdir, roots, device_of, depth);
  if (drive.memory) return v;
  if (drive.id) {
    v.device = quenwick_base::lossy_utf8(*drive.id);
    v.physical = drive.physical;
    if (!drive.disks.empty()) {
      v.disks.emplace();
      for (const auto& d : drive.disks) v.disks->push_back(quenwick_base::lossy_utf8(d));
    }
  } else {
    v.device = dev_text;
  }
  return v;
}

}  // namespace

VolumeInfo identify_volume(std::string_view path, DevNum dev, const SystemRoots& roots, const DeviceOfPath& device_of) {
  auto v = identify_at(path, dev, roots, device_of, 0);
  return v ? *v : VolumeInfo{};
}

}  // namespace quenwick_offload::io::platform
