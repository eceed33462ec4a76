#include "platform/drives.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_dir.hpp"

namespace quenwick_lib::platform {
namespace {

namespace fs = std::filesystem;
using quenwick_base::testing::write_file;

// A sysfs tree as the kernel lays it out: /sys/dev/block/M:N links to the device's folder, a
// partition sits inside its disk's folder, and /sys/class/block names every block device.
class FakeSys {
 public:
  fs::path disk(const std::string& devices_path, const std::string& name, const char* rotational, const char* removable) {
    fs::path dir = tmp_.path() / "devices" / devices_path / "block" / name;
    write_file(dir / "queue" / "rotational", std::string(rotational) + "\n");
    write_file(dir / "removable", std::string(removable) + "\n");
    return dir;
  }
  fs::path partition(const fs::path& disk, const std::string& name) {
    write_file(disk / name / "partition", "1\n");
    return disk / name;
  }
  void number(const fs::path& dir, const std::string& dev) {
    fs::create_directories(sys() / "dev" / "block");
    fs::create_directories(sys() / "class" / "block");
    fs::create_directory_symlink(dir, sys() / "dev" / "block" / dev);
    fs::create_directory_symlink(dir, sys() / "class" / "block" / dir.filename());
  }
  fs::path sys() const { return tmp_.path() / "sys"; }
  const fs::path& root() const { return tmp_.path(); }

 private:
  quenwick_base::testing::TempDir tmp_{"drives"};
};

TEST(DriveKind, FromTheBlockDevicesFlagsAndBus) {
  FakeSys s;
  auto nvme = s.disk("pci0000:00/0000:00:1d.0/nvme/nvme0", "nvme0n1", "0", "0");
  s.number(s.partition(nvme, "nvme0n1p2"), "259:2");
  auto hdd = s.disk("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", "sda", "1", "0");
  s.number(s.partition(hdd, "sda1"), "8:1");
  // A card reader on USB says it is neither removable nor spinning as often as not.
  auto reader = s.disk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host3/target3:0:0/3:0:0:0", "sdb", "0", "0");
  s.number(s.partition(reader, "sdb1"), "8:17");
  auto sd = s.disk("platform/mmc_host/mmc0/mmc0:aaaa", "mmcblk0", "0", "0");
  s.number(s.partition(sd, "mmcblk0p1"), "179:1");
  auto stick = s.disk("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", "sdc", "0", "1");
  s.number(stick, "8:32");
  // An encrypted volume on the hard disk; a RAM disk.
  auto crypt = s.disk("virtual", "dm-0", "0", "0");
  fs::create_directories(crypt / "slaves");
  fs::create_directory_symlink(hdd / "sda1", crypt / "slaves" / "sda1");
  s.number(crypt, "254:0");
  s.number(s.disk("virtual", "ram0", "0", "0"), "1:0");
  // A virtual machine's disk says it spins whatever stands behind it.
  s.number(s.partition(s.disk("pci0000:00/0000:00:02.0/virtio1", "vda", "1", "0"), "vda1"), "254:1");

  const std::pair<const char*, DriveKind> cases[] = {
      {"259:2", DriveKind::solid}, {"8:1", DriveKind::spinning}, {"8:17", DriveKind::card}, {"179:1", DriveKind::card},
      {"8:32", DriveKind::card},   {"254:0", DriveKind::spinning}, {"1:0", DriveKind::other}, {"9:9", DriveKind::other},
      {"254:1", DriveKind::other},
  };
  for (const auto& [dev, kind] : cases) {
    std::string d(dev);
    auto colon = d.find(':');
    EXPECT_EQ(drive_kind_text(drive_kind_of_device(std::stoul(d.substr(0, colon)), std::stoul(d.substr(colon + 1)), s.sys())),
              drive_kind_text(kind))
        << dev;
  }
}

TEST(DriveKind, ProcessesByDriveAndCores) {
  struct Case {
    DriveKind kind;
    unsigned cores, processes;
  };
  const Case cases[] = {
      {DriveKind::solid, 15, 8}, {DriveKind::solid, 4, 4},    {DriveKind::solid, 0, 1},  {DriveKind::other, 32, 8},
      {DriveKind::spinning, 15, 2}, {DriveKind::card, 15, 2}, {DriveKind::card, 1, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exiftool_processes(c.kind, c.cores), c.processes) << drive_kind_text(c.kind) << " " << c.cores;
  // A real path always gets an answer, at least one process.
  EXPECT_GE(exiftool_processes_for(fs::temp_directory_path()), 1u);
  EXPECT_GE(exiftool_processes_for("/no/such/place"), 1u);
}

}  // namespace
}  // namespace quenwick_lib::platform
