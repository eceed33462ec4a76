/*
 * Runs `identify_volume` against a made-up computer: `Fixture` writes a mount table, a sysfs tree
 * and a /dev tree into a temporary folder, and each test passes a path with the device number a
 * real system would report for it. The expected drive names then feed the count of separate
 * copies, where a wrong identity would make two copies on one disk look independent. The last test
 * stands apart and covers `within_limit`, which bounds how long a probe may take.
 */
#include <condition_variable>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>

#include "platform.hpp"
#include "quenwick_offload/records.hpp"
#include "temp_dir.hpp"

namespace quenwick_offload::io::platform {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::TempDir;
using quenwick_base::testing::write_file;

// Paths below the sysfs root. None lies under `devices/virtual/`, which is what makes these three
// disks physical; partitions are nested inside them because `drive_of` climbs from a partition to
// its parent folder.
constexpr const char* kSata = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";
constexpr const char* kNvme = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
constexpr const char* kUsb = "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb";

// A computer's tables in miniature: one SATA disk with two partitions (the second one holding a
// dm-crypt volume), an NVMe disk with btrfs, a USB card reader, a loop device whose image lies on
// the first partition, an nbd device, network shares, a tmpfs and a volume nothing can be told of.
class Fixture {
 public:
  Fixture() {
    block("sda", kSata, "8:0");
    block("sda1", std::string(kSata) + "/sda1", "8:1", true);
    block("sda2", std::string(kSata) + "/sda2", "8:2", true);
    block("dm-0", "devices/virtual/block/dm-0", "254:0");
    // `drive_of` takes just the entry's name, `sda2`, and looks it up under `class/block`; the
    // link's target isn't followed.
    link(sys() / "devices/virtual/block/dm-0/slaves/sda2", fs::path("../../../../") / kSata / "sda2");
    block("nvme0n1", kNvme, "259:0");
    block("nvme0n1p1", std::string(kNvme) + "/nvme0n1p1", "259:1", true);
    block("sdb", kUsb, "8:16");
    block("sdb1", std::string(kUsb) + "/sdb1", "8:17", true);
    block("loop0", "devices/virtual/block/loop0", "7:0");
    // The newline is part of the test: the path is trimmed before its device is asked for.
    write_file(sys() / "devices/virtual/block/loop0/loop/backing_file", "/media/crew/A/images/card.img\n");
    block("nbd0", "devices/virtual/block/nbd0", "43:0");
    block("zram0", "devices/virtual/block/zram0", "253:0");
    // An LVM volume spanning the NVMe disk's partition and the USB disk's.
    block("dm-1", "devices/virtual/block/dm-1", "254:1");
    link(sys() / "devices/virtual/block/dm-1/slaves/nvme0n1p1", fs::path("../../../../") / kNvme / "nvme0n1p1");
    link(sys() / "devices/virtual/block/dm-1/slaves/sdb1", fs::path("../../../../") / kUsb / "sdb1");

    by("by-id", "ata-Samsung_SSD_860_EVO_1TB_S3Z9NB0K123456", "sda");
    by("by-id", "wwn-0x5002538e40a1b2c3", "sda");
    by("by-id", "ata-Samsung_SSD_860_EVO_1TB_S3Z9NB0K123456-part1", "sda1");
    by("by-id", "nvme-eui.0025385b71b07e2f", "nvme0n1");
    by("by-id", "nvme-Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0M123456", "nvme0n1");
    by("by-id", "usb-Generic_STORAGE_DEVICE_000000000819-0:0", "sdb");
    by("by-id", "dm-name-luks-secret", "dm-0");
    by("by-uuid", "1234-ABCD", "sda1");
    by("by-uuid", "0f3c9d2e-77aa-4b1c-9d2e-0123456789ab", "dm-0");
    by("by-uuid", "3232-1A1B", "sdb1");
    // Mapped names are resolved through /dev to the kernel's name, and that needs the target to
    // exist, hence the empty file after this link.
    link(dir_.path() / "dev/mapper/luks-secret", "../dm-0");
    write_file(dir_.path() / "dev/dm-0", "");

    // The third field is the device number the tests pass in; the file system type and source
    // follow the dash. `\040` is a space in a mount point, and the last line is malformed on
    // purpose: the other rows must still be read.
    write_file(dir_.path() / "mountinfo",
               "1 0 0:30 / / rw,relatime shared:1 - overlay overlay rw\n"
               "30 1 8:1 / /media/crew/A rw,nosuid shared:10 master:2 - exfat /dev/sda1 rw,uid=1000\n"
               "31 1 254:0 / /media/crew/Secret rw - ext4 /dev/mapper/luks-secret rw\n"
               "32 1 7:0 / /media/crew/Loop rw - ext4 /dev/loop0 rw\n"
               "33 1 0:50 / /mnt/nas rw - cifs //nas/footage rw\n"
               "34 1 0:51 / /mnt/nfs rw - nfs4 server:/export rw\n"
               "35 1 0:40 / /tmp/ram rw - tmpfs tmpfs rw\n"
               "36 1 9:9 / /media/crew/Odd\\040Name rw - ext4 /dev/sdz1 rw\n"
               "37 1 0:60 / /media/crew/Btrfs rw - btrfs /dev/nvme0n1p1 rw\n"
               "38 1 8:17 / /media/crew/EOS_DIGITAL rw - vfat /dev/sdb1 rw\n"
               "39 1 43:0 / /media/crew/Nbd rw - ext4 /dev/nbd0 rw\n"
               "40 1 253:0 / /media/crew/Zram rw - ext4 /dev/zram0 rw\n"
               "41 1 0:70 / /media/crew/Sshfs rw - fuse.sshfs crew@host:/footage rw\n"
               "42 1 0:80 / /tank/footage rw - zfs tank/footage rw\n"
               "43 1 0:81 / /tank/proxies rw - zfs tank/proxies rw\n"
               "44 1 0:82 / /media/crew/Pool rw - fuse.mergerfs pool1:pool2 rw\n"
               "45 1 254:1 / /media/crew/Span rw - ext4 /dev/dm-1 rw\n"
               "not a mountinfo line\n");
    roots_.mountinfo = dir_.path() / "mountinfo";
    roots_.sys = sys();
    roots_.dev = dir_.path() / "dev";
  }

  // The callback stands in for asking the system which device holds a file. It knows the loop
  // image's folder on 8:1 and nothing else, so any other backing file would leave the drive
  // unknown.
  VolumeInfo at(const std::string& path, DevNum dev) const {
    return identify_volume(path, dev, roots_, [](const std::string& p) -> std::optional<DevNum> {
      if (p.starts_with("/media/crew/A/")) return DevNum{8, 1};
      return std::nullopt;
    });
  }

  const SystemRoots& roots() const { return roots_; }

 private:
  fs::path sys() const { return dir_.path() / "sys"; }

  // The target may be absent: a symlink can be made before, or without, what it points at.
  static void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }

  // Registers a device both ways it is looked up: by number under `dev/block`, and by name under
  // `class/block` for members and mount sources. The `partition` file is the mark that sends
  // `drive_of` up to the whole disk.
  void block(const std::string& name, const std::string& devpath, const std::string& majmin, bool partition = false) {
    const fs::path d = sys() / devpath;
    write_file(d / "dev", majmin + "\n");
    if (partition) write_file(d / "partition", "1\n");
    link(sys() / "dev/block" / majmin, fs::path("../..") / devpath);
    link(sys() / "class/block" / name, fs::path("../..") / devpath);
  }

  // Lookups compare the last component of the link's target, so `target` must be the bare kernel
  // name, such as `sda1`.
  void by(const std::string& kind, const std::string& name, const std::string& target) {
    link(dir_.path() / "dev/disk" / kind / name, fs::path("../..") / target);
  }

  TempDir dir_{"sysfs"};
  SystemRoots roots_;
};

TEST(VolumeIdentity, TwoPartitionsOfOneDiskAreOneDrive) {
  Fixture f;
  VolumeInfo a = f.at("/media/crew/A/Day 1", DevNum{8, 1});
  // The path runs from 8:1 to `sda1` and up to `sda`, which has an `ata-` and a `wwn-` name;
  // `ata-` ranks first. The `-part1` name points at `sda1` and is no candidate.
  EXPECT_EQ(a.device, "disk:ata-Samsung_SSD_860_EVO_1TB_S3Z9NB0K123456");
  EXPECT_TRUE(a.physical);
  EXPECT_FALSE(a.network);
  EXPECT_EQ(a.fs_type, "exfat");
  EXPECT_EQ(a.mount, "/media/crew/A");
  EXPECT_EQ(a.volume_id, "uuid:1234-ABCD");

  // dm-crypt on the second partition: the same disk.
  VolumeInfo secret = f.at("/media/crew/Secret", DevNum{254, 0});
  EXPECT_EQ(secret.device, a.device);
  // `dm-0` itself lies under `devices/virtual`, but a stacked device is physical when all its
  // members are.
  EXPECT_TRUE(secret.physical);
  EXPECT_EQ(secret.volume_id, "uuid:0f3c9d2e-77aa-4b1c-9d2e-0123456789ab");

  // A loop device whose image lies on the first partition: the same disk again.
  VolumeInfo loop = f.at("/media/crew/Loop/x", DevNum{7, 0});
  EXPECT_EQ(loop.device, a.device);
  EXPECT_TRUE(loop.physical);
  // The volume's id comes from the loop device's own links, and `loop0` has none in by-uuid; the
  // image's disk doesn't lend its id.
  EXPECT_EQ(loop.volume_id, std::nullopt);
}

TEST(VolumeIdentity, DisksGetTheirMostTellingStableName) {
  Fixture f;
  VolumeInfo btrfs = f.at("/media/crew/Btrfs", DevNum{0, 60});  // anonymous device: found by its source
  // Both names of this disk begin with `nvme-`. The longest matching prefix sets the rank, so the
  // `nvme-eui.` one falls behind the one with model and serial.
  EXPECT_EQ(btrfs.device, "disk:nvme-Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0M123456");
  EXPECT_TRUE(btrfs.physical);
  VolumeInfo card = f.at("/media/crew/EOS_DIGITAL/DCIM", DevNum{8, 17});
  EXPECT_EQ(card.device, "disk:usb-Generic_STORAGE_DEVICE_000000000819-0:0");
  EXPECT_EQ(card.volume_id, "uuid:3232-1A1B");
  // The limit of FAT32, 2^32 - 1 bytes.
  EXPECT_EQ(card.max_file_size(), 4'294'967'295ULL);
}

TEST(VolumeIdentity, NetworkSharesMemoryAndUnknownDrives) {
  Fixture f;
  VolumeInfo nas = f.at("/mnt/nas/Day 1", DevNum{0, 50});
  // The prefix `net:` is joined to the source `//nas/footage`, which only looks like a URL.
  EXPECT_EQ(nas.device, "net://nas/footage");
  EXPECT_EQ(nas.volume_id, "net://nas/footage");
  EXPECT_TRUE(nas.network);
  EXPECT_FALSE(nas.physical);
  EXPECT_EQ(nas.fs_type, "cifs");
  EXPECT_EQ(f.at("/mnt/nfs", DevNum{0, 51}).device, "net:server:/export");
  EXPECT_TRUE(f.at("/media/crew/Sshfs/a", DevNum{0, 70}).network);

  // Memory is never one of the copies: no device at all.
  VolumeInfo ram = f.at("/tmp/ram/x", DevNum{0, 40});
  EXPECT_EQ(ram.device, std::nullopt);
  EXPECT_EQ(ram.fs_type, "tmpfs");
  // Unlike tmpfs this is an ordinary ext4 volume on a block device; the memory is recognised from
  // the name `zram0` further down.
  EXPECT_EQ(f.at("/media/crew/Zram", DevNum{253, 0}).device, std::nullopt);

  VolumeInfo odd = f.at("/media/crew/Odd Name/x", DevNum{9, 9});
  // Its number has no sysfs entry and neither has its source `/dev/sdz1`, so the device number is
  // all that remains.
  EXPECT_EQ(odd.device, "dev:9:9");
  EXPECT_FALSE(odd.physical);
  EXPECT_EQ(odd.mount, "/media/crew/Odd Name");

  VolumeInfo nbd = f.at("/media/crew/Nbd", DevNum{43, 0});  // a disk without a bus of its own
  EXPECT_EQ(nbd.device, "disk:nbd0");
  EXPECT_FALSE(nbd.physical);

  VolumeInfo overlay = f.at("/home/crew", DevNum{0, 30});
  // The path falls under the root mount. Major 0 rules out the lookup by number, and the source
  // `overlay` isn't a /dev name.
  EXPECT_EQ(overlay.device, "dev:0:30");
  EXPECT_EQ(overlay.fs_type, "overlay");
}

// Volumes whose disk can't be told never count as separate copies, however many there are; a
// volume spanning two disks shares a drive with a volume on either of them.
TEST(VolumeIdentity, OnlyKnownDisksCountAsSeparateCopies) {
  Fixture f;
  const VolumeInfo zfs_a = f.at("/tank/footage/Day 1", DevNum{0, 80});
  const VolumeInfo zfs_b = f.at("/tank/proxies", DevNum{0, 81});
  const VolumeInfo pool = f.at("/media/crew/Pool", DevNum{0, 82});
  const VolumeInfo overlay = f.at("/home/crew", DevNum{0, 30});
  const VolumeInfo span = f.at("/media/crew/Span", DevNum{254, 1});
  const VolumeInfo btrfs = f.at("/media/crew/Btrfs", DevNum{0, 60});
  const VolumeInfo sata = f.at("/media/crew/A", DevNum{8, 1});
  // Members are collected in a sorted set, so the order doesn't depend on how the folder lists
  // them.
  EXPECT_EQ(span.disks, (std::vector<std::string>{"disk:nvme-Samsung_SSD_970_EVO_Plus_1TB_S4EWNX0M123456",
                                                  "disk:usb-Generic_STORAGE_DEVICE_000000000819-0:0"}));
  EXPECT_TRUE(span.physical);
  // The list is set just for a volume on several disks; a single one is named by `device` alone.
  EXPECT_EQ(sata.disks, std::nullopt);

  // Builds an outcome with one file verified on every given volume and returns the highest number
  // of copies, from 3 down, for which the card may be formatted; 0 means not even one counts.
  auto copies = [](std::vector<VolumeInfo> volumes) {
    engine::Outcome o;
    std::vector<engine::DestState> states;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
      engine::DestResult d;
      d.path = fmt::format("/dest{}", i);
      d.volume = volumes[i];
      d.mhl = d.path + "/ascmhl/0001_x.mhl";
      o.dests.push_back(d);
      states.push_back(engine::Verified{"h", false});
    }
    o.files = {engine::FileResult{"A001.MOV", 1, "h", false, states}};
    for (std::uint64_t n = 3; n > 0; --n) {
      if (o.safe_to_format(n)) return n;
    }
    return std::uint64_t{0};
  };
  // The two device numbers differ, 0:80 and 0:81, but that proves nothing about the disks beneath.
  EXPECT_EQ(copies({zfs_a, zfs_b}), 0u);
  EXPECT_EQ(copies({pool, overlay}), 0u);
  EXPECT_EQ(copies({span, btrfs}), 1u);
  // Repeated in the other order, since the count must not depend on which destination comes first.
  EXPECT_EQ(copies({btrfs, span}), 1u);
  EXPECT_EQ(copies({span, sata}), 2u);
  // `span` shares the NVMe disk with `btrfs`, so the largest set with no disk in common has two
  // volumes.
  EXPECT_EQ(copies({sata, btrfs, span}), 2u);
  EXPECT_FALSE(separate_drives(zfs_a, zfs_b));
  EXPECT_FALSE(separate_drives(span, btrfs));
  EXPECT_TRUE(shares_a_drive(span, btrfs));
  EXPECT_TRUE(separate_drives(span, sata));

  // Written with its member disks; a record written before them reads, and its joined device text
  // still names its disks.
  const auto json = quenwick_json::compact(quenwick_json::write(span));
  EXPECT_NE(json.find("\"disks\":["), std::string::npos);
  EXPECT_EQ(quenwick_json::from_text<VolumeInfo>(json), span);
  VolumeInfo older = span;
  older.disks.reset();
  // Each part of the joined text keeps its own `disk:` prefix, as in `disk:a+disk:b`, so the parts
  // equal the entries of the list.
  EXPECT_EQ(member_disks(older), *span.disks);
}

TEST(VolumeIdentity, MissingTablesGiveTheDeviceNumberAlone) {
  SystemRoots nowhere{"/nonexistent/mountinfo", "/nonexistent/sys", "/nonexistent/dev"};
  // An unreadable mount table is treated as an empty one, so the lookup ends before sysfs or /dev
  // is consulted.
  VolumeInfo v = identify_volume("/x", DevNum{8, 1}, nowhere, [](const std::string&) { return std::nullopt; });
  EXPECT_EQ(v.device, "dev:8:1");
  EXPECT_FALSE(v.physical);
  EXPECT_FALSE(v.fs_type);
}

// A drive stuck in the kernel: its probe answers only once the test lets it, after the limit has
// given it up (or, were the probe waited for, after a minute, too late).
TEST(VolumeIdentity, AProbeThatHangsIsGivenUp) {
  struct Gate {
    std::mutex lock;
    std::condition_variable open;
    bool released = false;
  };
  // The lambda holds its own reference, so the lock and condition stay alive for a thread still
  // waiting when this test has returned.
  auto gate = std::make_shared<Gate>();  // the probe's thread outlives the call
  auto answer = within_limit<int>(std::chrono::milliseconds(50), [gate] {
    std::unique_lock lock(gate->lock);
    // The predicate covers a release that comes before the wait begins, and spurious wake-ups.
    gate->open.wait_for(lock, std::chrono::seconds(60), [&] { return gate->released; });
    return std::optional<int>(1);
  });
  EXPECT_FALSE(answer);
  {
    // Set under the lock, so the change can't slip in between the probe's check of `released` and
    // its going to sleep, which would lose the wake-up.
    std::lock_guard lock(gate->lock);
    gate->released = true;
  }
  gate->open.notify_all();
  // A probe that answers in time has its value passed through, even after an earlier one was given
  // up.
  EXPECT_EQ(within_limit<int>(std::chrono::seconds(5), [] { return std::optional<int>(7); }), 7);
}

}  // namespace
}  // namespace quenwick_offload::io::platform
