// Keeping the machine awake while an offload runs: a `KeepAwake` value holds a logind inhibitor
// lock ("idle:sleep", mode "block") for as long as it lives, so the computer neither suspends
// itself when idle nor goes to sleep while a card is copied.
//
// It never fails and never reports anything: without a system bus or a login manager the offload
// simply runs without it. It starts no child process; the lock is a file descriptor, so it also
// goes away by itself when the application ends without destroying its `KeepAwake`.
#pragma once

#include <optional>
#include <string>

#include "quenwick_base/fd.hpp"

namespace quenwick_offload::awake {

class KeepAwake {
 public:
  // Takes the inhibitor lock on the system bus, or holds nothing.
  static KeepAwake start();
  // The same on the D-Bus at `address` (a test's own bus, or a direct connection to a test's
  // login manager when `peer` is set).
  static KeepAwake start_on(const std::string& address, bool peer);

  // Movable, not copyable; dropping it releases the lock.
  KeepAwake(KeepAwake&& other) noexcept = default;
  KeepAwake& operator=(KeepAwake&& other) noexcept = default;

  bool holding() const { return fd_.valid(); }

 private:
  explicit KeepAwake(int fd) : fd_(fd) {}
  quenwick_base::Fd fd_;
};

}  // namespace quenwick_offload::awake
