/*
 * Feeds hand-written mountinfo text to the parser and the lookup, then runs both on the live table
 * of the test process. The file system kinds are checked by name alone.
 */
#include "quenwick_base/mounts.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace quenwick_base {
namespace {

TEST(Mounts, MountinfoLines) {
  // The parser sees \040 and then 2: an octal escape takes three digits, so the mount point reads
  // "/mnt 2". The last three lines yield no entry: one has no fields, one a device that isn't a
  // number, one no " - " part.
  auto m = parse_mountinfo(
      "36 35 98:0 /mnt1 /mnt\\0402 rw,noatime master:1 - ext3 /dev/root rw,errors=continue\n"
      "37 35 0:41 / /with\\134slash rw - tmpfs tmp\\011fs rw\n"
      "broken line\n"
      "39 35 x:2 / /y rw - ext4 /dev/sdz rw\n"
      "38 35 1:2 / /x rw\n");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].dev, (DevNum{98, 0}));
  EXPECT_EQ(m[0].root, "/mnt1");
  EXPECT_EQ(m[0].mount_point, "/mnt 2");
  EXPECT_EQ(m[0].fs_type, "ext3");
  EXPECT_EQ(m[0].source, "/dev/root");
  EXPECT_EQ(m[1].mount_point, "/with\\slash");
  EXPECT_EQ(m[1].source, "tmp\tfs");
}

TEST(Mounts, TheMountOfAPath) {
  auto m = parse_mountinfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:17 / /media/card rw - vfat /dev/sdb1 rw\n"
      "3 1 0:5 / /media/card rw - tmpfs t rw\n"  // mounted on top, another device
      "4 1 8:33 / /media/cards rw - vfat /dev/sdc1 rw\n");
  // Two mounts share this mount point, and the path alone can't tell them apart; the device picks
  // the covered vfat one.
  EXPECT_EQ(mount_of(m, "/media/card/DCIM", DevNum{8, 17})->source, "/dev/sdb1");
  EXPECT_EQ(mount_of(m, "/media/card", DevNum{0, 5})->source, "t");
  // "/media/cards" is a prefix of this text but doesn't end at a slash, so only the root mount
  // holds the path.
  EXPECT_EQ(mount_of(m, "/media/cardsX", DevNum{8, 1})->source, "/dev/sda1");
  EXPECT_EQ(mount_of(m, "/media/cards/x", DevNum{8, 33})->source, "/dev/sdc1");
  EXPECT_EQ(mount_of({}, "/x", DevNum{1, 1}), nullptr);
}

TEST(Mounts, ThisProcessHasARootMount) {
  auto table = read_mount_table();
  ASSERT_TRUE(table) << table.error().text;
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  const MountEntry* root = mount_of(*table, "/", split_dev(st.st_dev));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->mount_point, "/");

  auto missing = read_mount_table("/nonexistent/mountinfo");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(Mounts, FileSystemKinds) {
  for (auto t : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p"}) EXPECT_TRUE(is_network_fs(t)) << t;
  // A bare "fuse" with no subtype counts as local.
  for (auto t : {"ext4", "vfat", "exfat", "tmpfs", "fuse", ""}) EXPECT_FALSE(is_network_fs(t)) << t;
  EXPECT_TRUE(is_memory_fs("tmpfs"));
  EXPECT_TRUE(is_memory_fs("ramfs"));
  EXPECT_FALSE(is_memory_fs("ext4"));
}

}  // namespace
}  // namespace quenwick_base
