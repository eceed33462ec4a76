#include "platform/volumes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace quenwick_lib::platform {
namespace {

namespace fs = std::filesystem;

TEST(SystemVolume, RootAndTheSystemsTreesButNotRemovableMedia) {
  for (const char* p : {"/", "/.", "//", "/./", "/usr", "/usr/lib", "/boot", "/boot/efi", "/home", "/home/ann", "/var/tmp",
                        "/proc/self", "/sys/block", "/dev", "/run", "/run/user/1000", "/./usr"})
    EXPECT_TRUE(is_system_volume(p)) << p;
  for (const char* p : {"/run/media", "/run/media/ann/A001", "/media/ann/A001", "/mnt/card", "/usrx", "/homework",
                        "/tmp", "/srv/cards", "usr", "", "/run2"})
    EXPECT_FALSE(is_system_volume(p)) << p;
}

constexpr const char* kMountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "40 22 259:1 / /boot/efi rw,relatime shared:30 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "95 22 8:17 / /media/ann/A001\\040CARD rw,nosuid,nodev,relatime shared:50 - exfat /dev/sdb1 rw\n"
    "96 22 8:33 /sub /mnt/x rw - ext4 /dev/sdc1 rw\n"
    "97 22 0:50 / /mnt/x rw - tmpfs tmpfs rw\n"
    "broken line\n";

TEST(Mountinfo, FieldsAreReadWithTheKernelsEscapesUndone) {
  auto m = parse_mountinfo(kMountinfo);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0].mount_point, "/");
  EXPECT_EQ(m[0].fs_type, "ext4");
  EXPECT_EQ(m[0].source, "/dev/nvme0n1p2");
  EXPECT_EQ(m[3].mount_point, "/media/ann/A001 CARD");
  EXPECT_EQ(m[3].fs_type, "exfat");
  EXPECT_EQ(m[4].root, "/sub");
}

TEST(Mountinfo, TheLongestEnclosingMountPointHoldsAPath) {
  auto m = parse_mountinfo(kMountinfo);
  EXPECT_EQ(mount_point_of("/media/ann/A001 CARD/DCIM/100CANON", m), "/media/ann/A001 CARD");
  EXPECT_EQ(mount_point_of("/media/ann/A001 CARD", m), "/media/ann/A001 CARD");
  // Only whole components count: a name that merely begins like the mount point is elsewhere.
  EXPECT_EQ(mount_point_of("/media/ann/A001", m), "/");
  EXPECT_EQ(mount_point_of("/boot/efi/EFI", m), "/boot/efi");
  EXPECT_EQ(mount_point_of("/boot", m), "/");
  // Of two mounts on one folder, the later one is on top.
  EXPECT_EQ(mount_point_of("/mnt/x/a", m), "/mnt/x");
  EXPECT_EQ(mount_point_of("/proc", parse_mountinfo("")), std::nullopt);
}

TEST(DiskFree, ComesFromTheVolumeThatHoldsThePath) {
  std::string tmpl = (fs::temp_directory_path() / "quenwick-df-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = fs::path(tmpl) / "a folder with blanks";
  fs::create_directories(dir);

  auto free = disk_free(dir.string());
  ASSERT_TRUE(free);
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(dir.c_str(), resolved), nullptr);
  EXPECT_EQ(free->mount_point, mount_point_of(resolved, read_mountinfo()));
  EXPECT_TRUE(std::string(resolved).starts_with(free->mount_point)) << free->mount_point;
  EXPECT_GT(free->free_bytes, 0u);

  // The kernel's own trees are volumes of their own, with nothing free.
  auto proc = disk_free("/proc/self");
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->mount_point, "/proc");
  EXPECT_EQ(proc->free_bytes, 0u);

  EXPECT_EQ(disk_free((dir / "missing").string()), std::nullopt);
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace quenwick_lib::platform
