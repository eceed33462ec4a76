// Test support: a test program that mounts file systems (tmpfs, loop images) does it in a mount
// namespace of its own when it can (as root), so that its mounts are private and vanish with it;
// tests that need them are skipped with the reason otherwise.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace quenwick_base::testing {

// Enters the namespace: "" when done, else why not. It must be entered before any thread starts.
inline std::string enter_private_mounts() {
  if (::geteuid() != 0) return "not running as root";
  if (::unshare(CLONE_NEWNS) != 0) return "unshare(CLONE_NEWNS) refused";
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount namespace not private";
  return {};
}
// Entered before main, while the program has one thread, by every program that includes this.
inline const std::string kNoPrivateMounts = enter_private_mounts();

}  // namespace quenwick_base::testing
