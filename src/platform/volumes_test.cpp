/*
 * Checks the two text-only questions with tables of paths, then disk_free against the machine's
 * real mounts. The tables may name folders that don't exist; the last test needs a writable
 * temporary folder and a mounted /proc.
 */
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
  // The odd spellings of the root and "/./usr" must count as what they mean. In the second list
  // "/usrx", "/homework" and "/run2" only begin like a system tree, and "usr" isn't absolute.
  for (const char* p : {"/", "/.", "//", "/./", "/usr", "/usr/lib", "/boot", "/boot/efi", "/home", "/home/ann", "/var/tmp",
                        "/proc/self", "/sys/block", "/dev", "/run", "/run/user/1000", "/./usr"})
    EXPECT_TRUE(is_system_volume(p)) << p;
  for (const char* p : {"/run/media", "/run/media/ann/A001", "/media/ann/A001", "/mnt/card", "/usrx", "/homework",
                        "/tmp", "/srv/cards", "usr", "", "/run2"})
    EXPECT_FALSE(is_system_volume(p)) << p;
}

TEST(VolumeOf, TheDriveNamedByWhereTheDesktopMountsIt) {
  // The login is passed in as "ann", so the answers don't depend on who runs the test.
  // "/mediax/a/b" shows that the slash belongs to the prefix.
  const std::pair<const char*, const char*> cases[] = {
      {"/media/ann/Card A/DCIM/100/A001.ARW", "Card A"},
      {"/run/media/ann/RAID 2/job/clip.mov", "RAID 2"},
      {"/media/ann/Card A", "Card A"},
      {"/media/ann/", ""},
      {"/media/ann", "ann"},  // not under the user's own folder: the older /media/<name> layout
      {"/media/SHARED/x.jpg", "SHARED"},
      {"/mnt/backup/x.jpg", "backup"},
      {"/mnt/", ""},
      {"/run/media/bob/B/x.jpg", "This computer"},  // another user's media: not a path of ours
      {"/home/ann/Pictures/x.jpg", "This computer"},
      {"/Volumes/Card A/x.jpg", "This computer"},
      {"/mediax/a/b", "This computer"},
      {"", "This computer"},
  };
  for (const auto& [path, volume] : cases) EXPECT_EQ(volume_of(path, "ann"), volume) << path;
  // Without a login no prefix under /run/media is tried, so even this path counts as the
  // computer's own.
  EXPECT_EQ(volume_of("/run/media/ann/B/x.jpg", ""), "This computer");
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
  // The mount point must be the start of the resolved path; the unresolved one could run through a
  // link and begin differently.
  EXPECT_TRUE(std::string(resolved).starts_with(free->mount_point)) << free->mount_point;
  EXPECT_GT(free->free_bytes, 0u);

  // The kernel's own trees are volumes of their own, with nothing free.
  auto proc = disk_free("/proc/self");
  // /proc/self is a link to the process's own folder, which is still inside /proc, so the mount
  // point is the same after resolving.
  ASSERT_TRUE(proc);
  EXPECT_EQ(proc->mount_point, "/proc");
  EXPECT_EQ(proc->free_bytes, 0u);

  // Only the last part is missing here, and that is enough: no answer is given for the folder
  // above it.
  EXPECT_EQ(disk_free((dir / "missing").string()), std::nullopt);
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace quenwick_lib::platform
