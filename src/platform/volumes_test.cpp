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

TEST(DiskFree, ComesFromTheVolumeThatHoldsThePath) {
  std::string tmpl = (fs::temp_directory_path() / "quenwick-df-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = fs::path(tmpl) / "a folder with blanks";
  fs::create_directories(dir);

  auto free = disk_free(dir.string());
  ASSERT_TRUE(free);
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(dir.c_str(), resolved), nullptr);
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
