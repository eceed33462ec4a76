// Which volumes belong to the system, and how much room the volume that holds a path has.
// Nothing here touches a file: the system-volume test works on the text of a path, and the
// free space comes from the file system itself and the kernel's mount table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenwick_lib::platform {

// True for the root folder and for the system's own trees: /boot (with /boot/efi), /usr,
// /var, /home and the kernel's /proc, /sys, /dev and /run, each with everything inside it,
// except /run/media where removable media are mounted. Compared component by component
// ("/usrx" is not /usr); the path is not resolved on disk.
bool is_system_volume(std::string_view path);

// The name of the drive that holds `path`, read from the path's text alone: the component
// after "/media/<login>/" or "/run/media/<login>/" (where the desktop mounts the user's
// removable media), else after "/media/" or "/mnt/"; empty when the path ends right after
// such a prefix. Any other path is on "This computer". `login` empty: only the last two.
std::string volume_of(std::string_view path, std::string_view login);
// The same for the login name of the user running the program.
std::string volume_of(std::string_view path);

struct FreeSpace {
  std::uint64_t free_bytes = 0;  // what an ordinary user may still write
  std::string mount_point;
};

// The free space of the volume holding `path` (which must exist) and that volume's mount
// point (from the kernel's mount table); nothing when either can't be told.
std::optional<FreeSpace> disk_free(const std::string& path);

}  // namespace quenwick_lib::platform
