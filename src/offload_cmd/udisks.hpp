// The disk service UDisks2, reached over D-Bus through GIO: unmounting a file system, mounting
// it again (read-only on request) and ejecting the drive that holds it. The service checks the
// user's right to do so (polkit); nothing here needs or uses root, and no mount or umount
// program runs. Block devices are named by their device node ("/dev/sdb1"), as the kernel's
// mount table names them.
//
// Blocking: each call waits for the service's answer (up to two minutes, since the service may
// ask the user for a password). Safe from any thread; one connection per call.
#pragma once

#include <expected>
#include <string>

namespace quenwick_lib::offload_cmd {

struct UDisksError {
  bool unreachable = false;  // the service couldn't be asked at all (no bus, no service)
  std::string text;          // the service's or the bus's message
};

class UDisks {
 public:
  // `bus_address` empty: the system bus, where the service lives; tests give a private bus.
  explicit UDisks(std::string bus_address = {}) : bus_address_(std::move(bus_address)) {}

  std::expected<void, UDisksError> unmount(const std::string& device) const;
  // Mounts the file system of the device; the answer is where the service mounted it.
  std::expected<std::string, UDisksError> mount(const std::string& device, bool read_only) const;
  // Unmounts every mounted file system of the drive that holds the device, then powers the
  // drive off. A drive that can't be powered off (a card reader slot) stays unmounted: that is
  // safe to pull out, and counts as done.
  std::expected<void, UDisksError> eject(const std::string& device) const;

 private:
  std::string bus_address_;
};

}  // namespace quenwick_lib::offload_cmd
